export * from './logic';
export * from './tool-host.service';
export * from './mcp-oauth.service';
