// Runs inside headless chromium: builds a connector file at the size limit (64 steps, 32 mapping tables of 5,000
// entries) and times `parseConnectorFile` on it. Bundled by bench/connectors.ts as one script.
import { CONNECTOR_MAX_CHARS, parseConnectorFile } from '../ui/app/connections/connector.logic';

function bigBundleText(): string {
  const tables = Array.from({ length: 32 }, (_, t) => {
    const entries: Record<string, number> = {};
    for (let i = 0; i < 5000; i++) entries[`k${(t * 5000 + i).toString(36)}`] = i;
    return { name: `table${t}`, entries };
  });
  const steps = Array.from({ length: 64 }, (_, i) => ({
    id: `step-${i}`,
    label: `Step ${i}`,
    kind: i % 2 === 0 ? 'http-request' : 'transform',
    data:
      i % 2 === 0 ? { method: 'GET', url: `/items/${i}/{{id}}`, headers: [{ key: 'Accept', value: 'application/json' }] } : { fields: [] },
    ...(i % 2 === 1 ? { tables: [`table${i % 32}`] } : {}),
  }));
  const bundle = {
    format: 1,
    id: 'cx-bench',
    name: 'Bench',
    version: '1.0.0',
    description: '',
    connection: { type: 'http', secretFields: [{ name: 'apiToken', label: 'API token' }], auth: { mode: 'bearer', secretKey: 'apiToken' } },
    steps,
    tables,
  };
  const text = JSON.stringify(bundle);
  // Padded up to the limit through the steps' descriptions, each within its 300 characters.
  const room = CONNECTOR_MAX_CHARS - text.length;
  if (room < 0) throw new Error(`The generated bundle is ${text.length} characters, over the limit.`);
  const per = Math.min(300, Math.floor(room / 64) - 20);
  for (const step of steps) (step as { description?: string }).description = 'd'.repeat(Math.max(0, per));
  return JSON.stringify(bundle);
}

(window as unknown as { zelkorConnectorBench: (rounds: number) => unknown }).zelkorConnectorBench = (rounds: number) => {
  const text = bigBundleText();
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const started = performance.now();
    const result = parseConnectorFile(text);
    times.push(performance.now() - started);
    if (!result.ok) throw new Error(`The bench bundle was refused: ${JSON.stringify(result.findings.slice(0, 3))}`);
  }
  return { chars: text.length, times };
};
