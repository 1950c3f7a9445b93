import { Injectable, InjectionToken, inject, signal } from '@angular/core';
import { LOCAL_STORAGE } from '../shell';
import type { ModelUsage } from './model.types';
import { PROVIDER_API_HOSTS } from './provider-adapters';
import {
  DEFAULT_PRICE_TABLE,
  contextTokensFor,
  estimateCostUsd,
  parseRouterPriceList,
  readPriceCache,
  type CostEstimator,
  type PriceTable,
} from './pricing.logic';

export const PRICE_CACHE_KEY = 'zelkor.model-price-table.v2';
export const PRICE_CACHE_MAX_AGE_MS = 86_400_000;

/** What the pricing service needs from its surroundings, so tests can stand in for each. */
export interface PricingEnvironment {
  fetch: typeof fetch;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  now: () => number;
  /** The router's public model list. */
  priceListUrl: string;
}

export const PRICING_ENVIRONMENT = new InjectionToken<PricingEnvironment>('PRICING_ENVIRONMENT', {
  providedIn: 'root',
  factory: () => ({
    fetch: (input, init) => fetch(input, init),
    storage: inject(LOCAL_STORAGE),
    now: () => Date.now(),
    priceListUrl: `${PROVIDER_API_HOSTS.openrouter}/api/v1/models`,
  }),
});

/** Prices per token by model, refreshed at most once a day from the router's public list. */
@Injectable({ providedIn: 'root' })
export class PricingService {
  private readonly env = inject(PRICING_ENVIRONMENT);
  private readonly table = signal<PriceTable>({ ...DEFAULT_PRICE_TABLE });
  private syncStarted = false;
  /** The sync started at creation; tests await it. */
  readonly initialSync: Promise<void>;

  readonly priceTable = this.table.asReadonly();

  constructor() {
    const cached = this.readCache();
    if (cached) this.table.set({ ...DEFAULT_PRICE_TABLE, ...cached.table });
    this.initialSync = Promise.resolve().then(() => this.sync());
  }

  estimator(): CostEstimator {
    return (provider, model, usage: ModelUsage) => estimateCostUsd(this.table(), provider, model, usage);
  }

  contextWindowLookup(): (provider: string, model: string) => number | undefined {
    return (provider, model) => contextTokensFor(this.table(), provider, model);
  }

  async sync(force = false): Promise<void> {
    if (this.syncStarted && !force) return;
    this.syncStarted = true;
    try {
      if (!force) {
        const cached = this.readCache();
        if (cached && this.env.now() - cached.fetchedAt < PRICE_CACHE_MAX_AGE_MS) return;
      }
      const response = await this.env.fetch(this.env.priceListUrl, { headers: { Accept: 'application/json' } });
      if (!response.ok) return;
      const parsed = parseRouterPriceList(await response.json());
      if (Object.keys(parsed).length === 0) return;
      this.table.set({ ...DEFAULT_PRICE_TABLE, ...parsed });
      this.env.storage?.setItem(PRICE_CACHE_KEY, JSON.stringify({ fetchedAt: this.env.now(), table: parsed }));
    } catch {
      // A failed refresh keeps the table in use.
    }
  }

  private readCache(): { fetchedAt: number; table: PriceTable } | undefined {
    try {
      return readPriceCache(this.env.storage?.getItem(PRICE_CACHE_KEY) ?? null);
    } catch {
      return undefined;
    }
  }
}
