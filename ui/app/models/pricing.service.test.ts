import { createServer, type Server } from 'node:http';
import { TestBed } from '@angular/core/testing';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { PRICE_CACHE_KEY, PRICING_ENVIRONMENT, PricingService } from './pricing.service';

const HOUR = 3_600_000;
const NOW = 1_800_000_000_000;

let server: Server;
let listUrl = '';
let requests = 0;
let answer: { status: number; body: string } = { status: 200, body: '{}' };

beforeAll(async () => {
  server = createServer((_request, response) => {
    requests += 1;
    response.writeHead(answer.status, { 'content-type': 'application/json' });
    response.end(answer.body);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const address = server.address();
  listUrl = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/api/v1/models`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
    values,
  };
}

function create(storage: ReturnType<typeof memoryStorage>): PricingService {
  TestBed.resetTestingModule();
  TestBed.configureTestingModule({
    providers: [
      {
        provide: PRICING_ENVIRONMENT,
        useValue: {
          fetch: (input: RequestInfo | URL, init?: RequestInit) => fetch(input, init),
          storage,
          now: () => NOW,
          priceListUrl: listUrl,
        },
      },
    ],
  });
  return TestBed.inject(PricingService);
}

const routerList = JSON.stringify({
  data: [{ id: 'openai/gpt-4o', pricing: { prompt: '0.000003', completion: '0.00002' }, context_length: 128000 }],
});

function cache(ageHours: number, table: object = { 'x/y': { promptUsdPerToken: 1, completionUsdPerToken: 1 } }) {
  return { [PRICE_CACHE_KEY]: JSON.stringify({ fetchedAt: NOW - ageHours * HOUR, table }) };
}

describe('PricingService refresh', () => {
  beforeEach(() => {
    requests = 0;
    answer = { status: 200, body: routerList };
  });

  it('does not ask when the cache is 23 hours old, and uses it at once', async () => {
    const service = create(memoryStorage(cache(23)));
    await service.initialSync;
    expect(requests).toBe(0);
    expect(service.priceTable()['x/y']).toEqual({ promptUsdPerToken: 1, completionUsdPerToken: 1 });
    expect(service.priceTable()['openai/gpt-4o']?.promptUsdPerToken).toBe(2.5e-6);
  });

  it('refreshes a 25-hour-old cache once, overlays the defaults and writes the cache', async () => {
    const storage = memoryStorage(cache(25));
    const service = create(storage);
    await service.initialSync;
    await service.sync();
    expect(requests).toBe(1);
    expect(service.priceTable()['openai/gpt-4o']).toEqual({
      promptUsdPerToken: 0.000003,
      completionUsdPerToken: 0.00002,
      contextTokens: 128000,
    });
    expect(service.priceTable()['anthropic/claude-sonnet-5']).toBeDefined();
    expect(service.contextWindowLookup()('openai', 'gpt-4o')).toBe(128000);
    expect(service.estimator()('openai', 'gpt-4o', { inputTokens: 1000 })).toBeCloseTo(0.003, 12);
    const written = JSON.parse(storage.values.get(PRICE_CACHE_KEY)!);
    expect(written.fetchedAt).toBe(NOW);
    expect(Object.keys(written.table)).toEqual(['openai/gpt-4o']);
  });

  it('hands out lookups that read the table current at each call', async () => {
    const service = create(memoryStorage(cache(25)));
    const estimate = service.estimator();
    const contextOf = service.contextWindowLookup();
    expect(estimate('openai', 'gpt-4o', { inputTokens: 1000 })).toBeCloseTo(0.0025, 12);
    expect(contextOf('openai', 'gpt-4o')).toBeUndefined();
    await service.initialSync;
    expect(estimate('openai', 'gpt-4o', { inputTokens: 1000 })).toBeCloseTo(0.003, 12);
    expect(contextOf('openai', 'gpt-4o')).toBe(128000);
  });

  it('a forced sync asks even when the cache is fresh', async () => {
    const service = create(memoryStorage(cache(1)));
    await service.initialSync;
    expect(requests).toBe(0);
    await service.sync(true);
    expect(requests).toBe(1);
    expect(service.priceTable()['openai/gpt-4o']?.contextTokens).toBe(128000);
  });

  it('keeps the old table when the answer is malformed or fails', async () => {
    for (const bad of [
      { status: 200, body: 'not json' },
      { status: 200, body: '{"data":"nope"}' },
      { status: 503, body: routerList },
    ]) {
      answer = bad;
      const storage = memoryStorage(cache(30));
      const service = create(storage);
      await service.initialSync;
      expect(service.priceTable()['x/y']).toBeDefined();
      expect(service.priceTable()['openai/gpt-4o']?.promptUsdPerToken).toBe(2.5e-6);
      expect(JSON.parse(storage.values.get(PRICE_CACHE_KEY)!).fetchedAt).toBe(NOW - 30 * HOUR);
    }
  });

  it('ignores an unreadable cache and fetches', async () => {
    const service = create(memoryStorage({ [PRICE_CACHE_KEY]: '{"fetchedAt":"yesterday","table":{}}' }));
    await service.initialSync;
    expect(requests).toBe(1);
    expect(service.priceTable()['openai/gpt-4o']?.contextTokens).toBe(128000);
  });
});
