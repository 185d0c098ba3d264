// The npm MCP client judges norvane-vantone-mcp: it connects over standard
// input and output, lists the tools, calls a reading tool, a tool that changes
// the document, and an unknown tool. Any stray output fails the run.
//
// usage: node sdk_client.cjs <judge folder> <norvane-vantone-mcp> <command count>
'use strict';
const path = require('path');
const { createRequire } = require('module');

const [judge, server, commandCount] = process.argv.slice(2);
const load = createRequire(path.join(judge, 'package.json'));
const { Client } = load('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = load('@modelcontextprotocol/sdk/client/stdio.js');

function check(ok, what) {
  if (!ok) throw new Error('failed: ' + what);
}

async function main() {
  // The transport hands the child only a few variables: pass ours on.
  const transport = new StdioClientTransport({ command: server, args: [], env: { ...process.env }, stderr: 'inherit' });
  const client = new Client({ name: 'norvane-vantone-tests', version: '1.0.0' });
  let stray = null;
  client.onerror = (e) => { stray = e; };
  await client.connect(transport);
  check(client.getServerVersion().name === 'norvane-vantone', 'server name');

  const { tools } = await client.listTools();
  check(tools.length === Number(commandCount) + 2, `tools: ${tools.length} for ${commandCount} commands`);
  check(tools.every((t) => t.inputSchema && t.inputSchema.type === 'object'), 'every input schema is an object');
  check(tools.every((t) => !t.name.includes('.')), 'no dot in a tool name');
  check(tools.at(-2).name === 'read_notes' && tools.at(-1).name === 'read_analysis', 'aliases last');

  const notes = await client.callTool({ name: 'read_notes', arguments: {} });
  check(notes.isError === false, 'read_notes succeeds');
  check(JSON.stringify(notes.structuredContent) === JSON.stringify({ result: [] }), 'read_notes on an empty project');

  const grid = await client.callTool({ name: 'view_set_time_grid', arguments: { grid: '1/8T' } });
  check(grid.isError === false, 'view_set_time_grid: ' + JSON.stringify(grid.content));
  const history = await client.callTool({ name: 'edit_history', arguments: {} });
  check(JSON.stringify(history.structuredContent).includes('view.set_time_grid'), 'the change is in the undo history: ' + JSON.stringify(history.structuredContent));

  const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
  check(unknown.isError === true, 'unknown tool is a tool error');
  check(unknown.content[0].text === 'unknown tool no_such_tool', 'unknown tool text');

  await client.close();
  if (stray) throw stray;
  console.log('mcp client: ' + tools.length + ' tools, calls judged');
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
