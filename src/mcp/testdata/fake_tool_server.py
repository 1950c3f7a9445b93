#!/usr/bin/env python3
"""A stand-in local tool server: newline-delimited JSON-RPC 2.0 on stdin/stdout.

Usage: fake_tool_server.py MODE PIDFILE [ENV_NAME...]
It writes its pid to PIDFILE first, so a test can check that the host reaped it.
"""
import json
import os
import signal
import sys
import time

mode = sys.argv[1]
with open(sys.argv[2], "w") as pidfile:
    pidfile.write(str(os.getpid()))
env_names = sys.argv[3:]
seen = []


def send(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def raw(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def pipe_links():
    links = []
    for fd in sorted(os.listdir("/proc/self/fd"), key=int):
        try:
            target = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            continue
        if int(fd) > 2 and target.startswith("pipe:"):
            links.append(target)
    return links


def misbehave(kind):
    if kind == "exit3":
        sys.exit(3)
    if kind == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    if kind == "flood":
        chunk = "x" * (1 << 20)
        for _ in range(64):  # 64 MiB without a line feed
            sys.stdout.write(chunk)
            sys.stdout.flush()
        time.sleep(30)  # bounded: the host ends it long before
        sys.exit(0)


TOOLS = {"tools": [{"name": "echo", "description": "Echoes its arguments", "inputSchema": {"type": "object"}}]}

if mode == "exit":
    sys.exit(0)

if mode == "chatter":
    for n in range(2000):  # bounded: about 100 s at most, the host gives up long before
        raw('{"jsonrpc":"2.0","method":"notifications/message","params":{"n":%d}}' % n)
        time.sleep(0.05)
    sys.exit(0)

for line in sys.stdin:
    line = line.rstrip("\n")
    seen.append(line)
    message = json.loads(line)
    method = message.get("method")
    if "id" not in message:
        continue  # a notification
    rid = message["id"]
    # "exit3" and "flood" misbehave on the first request, "<kind>_on_call" on the first tool call.
    if mode in ("exit3", "flood") or (mode.endswith("_on_call") and method == "tools/call"):
        misbehave(mode.replace("_on_call", ""))
    if mode == "hang" or (mode == "hang_call" and method == "tools/call"):
        continue
    if mode == "banner":
        raw("fake tool server 1.0 ready")
        raw('{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"starting"}}')
    if mode == "nul_banner":
        raw("fake tool server\x00 ready")  # a NUL is still valid UTF-8
    if mode == "string_id":
        send({"id": str(rid), "jsonrpc": "2.0", "result": {}})
        continue
    if mode == "float_id":
        raw('{"id":%d.0,"jsonrpc":"2.0","result":{}}' % rid)
        continue
    if method == "initialize":
        send({"id": rid, "jsonrpc": "2.0", "result": {"protocolVersion": "2025-03-26", "capabilities": {"tools": {}},
                                                     "serverInfo": {"name": "fake", "version": "1"}}})
    elif method == "tools/list":
        if mode == "error_message":
            send({"id": rid, "jsonrpc": "2.0", "error": {"code": -32601, "message": "Method not found"}})
        elif mode == "error_no_message":
            send({"id": rid, "jsonrpc": "2.0", "error": {"code": -32000}})
        elif mode == "error_null":
            send({"id": rid, "jsonrpc": "2.0", "error": None, "result": TOOLS})
        elif mode == "no_result":
            send({"id": rid, "jsonrpc": "2.0"})
        elif mode == "env":
            send({"id": rid, "jsonrpc": "2.0", "result": {"env": {name: os.environ.get(name) for name in env_names}}})
        elif mode == "fds":
            send({"id": rid, "jsonrpc": "2.0", "result": {"pipes": pipe_links()}})
        else:
            send({"id": rid, "jsonrpc": "2.0", "result": dict(TOOLS, lines=seen)})
        if mode == "exit_after_list":
            sys.exit(0)
    elif method == "tools/call":
        params = message.get("params")
        if params.get("name") == "fail":
            send({"id": rid, "jsonrpc": "2.0", "error": {"code": 1, "message": "tool exploded"}})
        elif params.get("name") == "env":
            shown = " ".join("%s=%s" % (name, os.environ.get(name)) for name in env_names)
            send({"id": rid, "jsonrpc": "2.0", "result": {"content": [{"type": "text", "text": shown}]}})
        elif params.get("name") == "fail_env":
            send({"id": rid, "jsonrpc": "2.0", "error": {"code": 1, "message": "bad " + os.environ.get(env_names[0], "")}})
        else:
            send({"id": rid, "jsonrpc": "2.0", "result": {"content": [{"type": "text", "text": "ok"}], "params": params,
                                                         "line": line}})
    else:
        send({"id": rid, "jsonrpc": "2.0", "error": {"code": -32601, "message": "Method not found"}})
