// Drives `tolvek mcp serve` with the official MCP TypeScript SDK client over stdio and prints one
// JSON object with what each session saw.
// Usage: node mcp_sdk_client.cjs <npm folder> <tolvek binary> <sessions JSON>
//   sessions: [{"cwd": folder, "env": {name: value or null}, "calls": [[tool, arguments], ...]}]
const path = require("path");
const { createRequire } = require("module");

const [npmDir, binary, sessionsJson] = process.argv.slice(2);
const sdk = createRequire(path.join(npmDir, "package.json"));
const { Client } = sdk("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = sdk("@modelcontextprotocol/sdk/client/stdio.js");

async function runSession(session) {
  const env = { ...process.env };
  for (const [name, value] of Object.entries(session.env || {})) {
    if (value === null) delete env[name];
    else env[name] = value;
  }
  const transport = new StdioClientTransport({ command: binary, args: ["mcp", "serve"], cwd: session.cwd, env, stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: "tolvek-e2e", version: "1.0.0" });
  await client.connect(transport);
  const seen = { server: client.getServerVersion(), tools: [], calls: [] };
  for (const tool of (await client.listTools()).tools) seen.tools.push({ name: tool.name, inputSchema: tool.inputSchema });
  for (const [name, args] of session.calls) {
    try {
      const result = await client.callTool({ name, arguments: args });
      seen.calls.push({ name, isError: result.isError === true, text: result.content.map((c) => c.text).join("") });
    } catch (error) {
      seen.calls.push({ name, protocolError: { code: error.code, message: error.message } });
    }
  }
  await client.close();
  seen.stderr = stderr;
  return seen;
}

(async () => {
  const results = [];
  for (const session of JSON.parse(sessionsJson)) results.push(await runSession(session));
  process.stdout.write(JSON.stringify(results) + "\n");
})().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});
