#!/usr/bin/env node
// A local stand-in for the deploy tool: prints what it was asked to do.
console.log("local wrangler " + process.argv.slice(2).join(" "));
