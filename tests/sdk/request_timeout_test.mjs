// A backtest whose request times out in the client, as with an assistant
// client that stops waiting for a tool answer long before a backtest ends:
// the MCP TypeScript SDK client gives up on run_backtest after a second and
// sends "notifications/cancelled"; the run goes on in the server, is
// registered, and get_latest_report and get_backtest_status find it in the
// same session. Exits 0 when every check holds, 1 otherwise, 77 (skipped)
// when the SDK has not been installed.
//
// usage: node request_timeout_test.mjs <path of the pellonex binary>
import { existsSync } from "node:fs";
import { join } from "node:path";

import { fakeInstallation } from "./fake_installation.mjs";
import { check, failWith, finish, requireSdk, serverBinary } from "./harness.mjs";

requireSdk();
const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");
const { ErrorCode, McpError } = await import("@modelcontextprotocol/sdk/types.js");
const binary = serverBinary();

// The terminal takes 4 s (real time) to write its report, well past the
// client's 1 s limit on the request.
const install = fakeInstallation("timeout", { FAKE_MT5_MODE: "late", FAKE_MT5_DELAY: "4" });
const { expert, root } = install;
const transport = new StdioClientTransport({ command: binary, args: [], cwd: root, env: install.env, stderr: "pipe" });
let serverLog = "";
transport.stderr?.on("data", (chunk) => (serverLog += chunk));
const client = new Client({ name: "pellonex-sdk-timeout", version: "1.0.0" });
// The run's answer still arrives, after the client has forgotten the
// request: the SDK reports it here and goes on.
const clientErrors = [];
client.onerror = (error) => clientErrors.push(String(error));
const json = (result) => JSON.parse(result.content[0].text);
const patient = { timeout: 120000 };

try {
  await client.connect(transport);
  // What the client sends from here on, to see its cancellation go out.
  const sent = [];
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    sent.push(message);
    return send(message, options);
  };

  let timedOut;
  try {
    await client.callTool(
      { name: "run_backtest", arguments: { expert, symbol: "EURUSD", from_date: "2024.01.01", to_date: "2024.01.31" } },
      undefined,
      { timeout: 1000 },
    );
  } catch (e) {
    timedOut = e;
  }
  check(timedOut instanceof McpError && timedOut.code === ErrorCode.RequestTimeout, "the request times out in the client", String(timedOut));
  const request = sent.find((m) => m.method === "tools/call");
  const cancelled = sent.find((m) => m.method === "notifications/cancelled");
  check(request && cancelled?.params?.requestId === request.id, "the client cancels the request", cancelled);

  // The session is still open; its next requests are answered once the run has ended.
  const latest = await client.callTool({ name: "get_latest_report", arguments: { include_chart: false } }, undefined, patient);
  const report = latest.isError ? {} : json(latest).report ?? {};
  check(report.expert === expert && report.symbol === "EURUSD", "get_latest_report finds the run", latest.content);
  check(report.total_trades === 3, "with the figures of its report", report);

  const status = json(await client.callTool({ name: "get_backtest_status", arguments: { report_dir: report.report_dir } }, undefined, patient));
  check(status.status === "completed", "get_backtest_status says completed", status);
  check(existsSync(join(report.report_dir ?? "", "pipeline_metadata.json")), "the run's files are complete");

  const listed = json(await client.callTool({ name: "list_reports", arguments: {} }, undefined, patient));
  check(listed.total === 1, "the run is registered once", listed);
  check(
    clientErrors.some((e) => e.includes("unknown message ID")),
    "the late answer of the cancelled request reached the client",
    clientErrors,
  );
} catch (e) {
  failWith(e);
} finally {
  await client.close().catch(() => {});
  install.remove();
}

finish(serverLog, "all SDK request time-out checks passed");
