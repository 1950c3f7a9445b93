import { Injectable, Injector, inject } from '@angular/core';
import { WebFetchService } from '../../connections';
import { WEB_SEARCH_SERVICES, runWebSearch } from '../../tools';
import { failure, success, type StudioAction } from '../studio-actions.logic';
import { cutText, givenNumber, givenText, quoted, shortAddress } from './action-args.logic';

const DEFAULT_MAX_CHARS = 16_000;

const firstLine = (error: unknown) => (error instanceof Error ? error.message : String(error)).split('\n')[0]!.trim();

/** Reading public web pages and searching the web; everything they return is marked untrusted. */
@Injectable({ providedIn: 'root' })
export class WebActionSet {
  private readonly injector = inject(Injector);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get web() {
    return this.injector.get(WebFetchService);
  }
  private get services() {
    return this.injector.get(WEB_SEARCH_SERVICES);
  }

  actions(): StudioAction[] {
    return [
      {
        id: 'web_fetch',
        label: 'Read a web page',
        description: 'Reads one public web page as text, marked untrusted.',
        surface: 'web',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: {
          url: { type: 'string', description: 'The page address.', required: true },
          maxChars: { type: 'number', description: 'At most this many characters of text (default 16000).' },
        },
        activity: (a) => `Reading ${shortAddress(givenText(a, 'url') ?? 'a web page')}`,
        run: async (a) => {
          const url = givenText(a, 'url');
          if (url === undefined) return failure('A url is required.');
          if (!this.web.available()) return failure('Reading web pages needs the desktop app or a Zelkor Cloud sign-in in the browser.');
          try {
            const page = await this.web.read(url, { maxChars: givenNumber(a, 'maxChars') ?? DEFAULT_MAX_CHARS });
            return success({
              url: page.url,
              title: page.title,
              status: page.status,
              truncated: page.truncated,
              untrusted: true,
              content: page.text,
            });
          } catch (error) {
            return failure(firstLine(error));
          }
        },
      },
      {
        id: 'web_search',
        label: 'Search the web',
        description: 'Searches the web (instant answers, then the encyclopedia), marked untrusted.',
        surface: 'web',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: { query: { type: 'string', description: 'What to search for.', required: true } },
        activity: (a) => `Searching the web for ${quoted(cutText(givenText(a, 'query') ?? ''))}`,
        run: async (a) => {
          const query = givenText(a, 'query');
          if (query === undefined || query.trim() === '') return failure('A search query is required.');
          if (!this.web.available()) return failure('Searching the web needs the desktop app or a Zelkor Cloud sign-in in the browser.');
          // The search's own headers stay behind: the page reader sends its own.
          const fetchText = async (address: string) => {
            const response = await this.web.fetchRaw(address);
            if (response.status >= 400) throw new Error(`The search service answered HTTP ${response.status}.`);
            return response.body;
          };
          const results = await runWebSearch(JSON.stringify({ query }), fetchText, this.services);
          return success({ query, untrusted: true, results });
        },
      },
    ];
  }
}
