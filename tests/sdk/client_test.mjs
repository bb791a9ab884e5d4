// Drives the built server with the public MCP TypeScript SDK client over
// stdio, as an assistant's client does: connect (initialize), ping, list the
// tools, call a tool that does not exist, call tools the way the SDK writes
// them (no "arguments" for a call without any, a lone surrogate in a string
// escaped by JSON.stringify), and ping again. Exits 0 when every
// check holds, 1 otherwise, 77 (skipped) when the SDK has not been installed
// (`make node-deps`).
//
// usage: node client_test.mjs <path of the pellonex binary>
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { check, failWith, finish, requireSdk, serverBinary } from "./harness.mjs";

requireSdk();
const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");
const binary = serverBinary();

// The server keeps its configuration and data in PELLOX_HOME: a folder of
// this run's own, so nothing touches the real home.
const home = mkdtempSync(join(tmpdir(), "pellonex-sdk-"));
const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: { ...process.env, PELLOX_HOME: home, NO_COLOR: "1" },
  stderr: "pipe",
});
let serverLog = "";
transport.stderr?.on("data", (chunk) => (serverLog += chunk));
const client = new Client({ name: "pellonex-sdk-test", version: "1.0.0" });

try {
  await client.connect(transport);
  const info = client.getServerVersion();
  check(info?.name === "Pellonex" && info?.version === "1.30.0", "server info after initialize", info);
  const caps = client.getServerCapabilities();
  check(caps?.tools?.listChanged === false, "tools capability", caps);

  // The SDK checks that the answer is an empty result; a failure throws.
  const pong = await client.ping();
  check(pong !== undefined && Object.keys(pong).length === 0, "ping answers an empty result", pong);

  const listed = await client.listTools();
  check(Array.isArray(listed.tools), "tools/list returns a tool array", listed);
  for (const tool of listed.tools) {
    check(typeof tool.name === "string" && tool.inputSchema?.type === "object", `tool ${tool.name} is well formed`);
  }

  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  check(unknown.isError === true, "unknown tool answers isError", unknown);
  check(
    unknown.content?.length === 1 &&
      unknown.content[0].type === "text" &&
      unknown.content[0].text === "Tool 'no_such_tool' not implemented",
    "unknown tool text",
    unknown.content,
  );

  // A short time-out: an answer that never comes fails here, not after the
  // SDK's 60 s.
  const quick = { timeout: 5000 };
  const bare = await client.callTool({ name: "list_experts" }, undefined, quick);
  check(
    bare.isError === false && bare.content?.[0]?.text === '{"count":0,"experts":[],"success":true}',
    "a call without arguments is answered as one with none",
    bare,
  );
  const lone = await client.callTool({ name: "search_experts", arguments: { pattern: "a\ud800" } }, undefined, quick);
  check(
    lone.isError === false && JSON.parse(lone.content?.[0]?.text ?? "{}").pattern === "a\ufffd",
    "a lone surrogate reads as U+FFFD",
    lone,
  );

  check(Object.keys(await client.ping()).length === 0, "ping still answers after tool calls");
} catch (e) {
  failWith(e);
} finally {
  await client.close().catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

finish(serverLog, "all SDK client checks passed");
