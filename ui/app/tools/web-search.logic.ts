import { parseToolArguments } from '../models/logic';
import { decodeHtmlEntities } from '../shell/logic';
import { isRecord } from './json-values';

/** Where the web search asks, and the address its User-Agent names; tests point the bases at loopback. */
export interface WebSearchServices {
  instantAnswerBase: string;
  encyclopediaBase: string;
  productAddress: string;
}

/** One GET of the search: the answer's text, a failure rejects. */
export type SearchFetch = (url: string, headers: Record<string, string>) => Promise<string>;

const INSTANT_ANSWER_LINES = 6;

/** The summary text of a web search for the model's argument text: the instant answer, else the encyclopedia. */
export async function runWebSearch(argumentsJson: string, fetchText: SearchFetch, services: WebSearchServices): Promise<string> {
  const args = parseToolArguments(argumentsJson);
  const raw = isRecord(args) ? args['query'] : undefined;
  const query = typeof raw === 'string' ? raw : raw === undefined ? '' : JSON.stringify(raw);
  if (query.trim() === '') return 'Error: no search query provided.';
  const headers = { 'User-Agent': `ZelkorAgentStudio/0.1 (${services.productAddress})` };
  const instant = await instantAnswerSearch(query, fetchText, headers, services.instantAnswerBase);
  if (instant.length > 0) return instant.join('\n');
  const encyclopedia = await encyclopediaSearch(query, fetchText, headers, services.encyclopediaBase);
  if (encyclopedia.length > 0) return encyclopedia.join('\n');
  return `No results found for "${query}".`;
}

async function instantAnswerSearch(query: string, fetchText: SearchFetch, headers: Record<string, string>, base: string) {
  const url = withQuery(base, { q: query, format: 'json', no_html: '1', skip_disambig: '1' });
  const answer = await getJson(url, fetchText, headers);
  const lines: string[] = [];
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  if (text(answer['Answer'])) lines.push(`Answer: ${text(answer['Answer'])}`);
  if (text(answer['AbstractText'])) {
    const source = text(answer['AbstractURL']);
    lines.push(source ? `${text(answer['AbstractText'])} (${source})` : text(answer['AbstractText']));
  }
  const topics = Array.isArray(answer['RelatedTopics']) ? answer['RelatedTopics'] : [];
  for (const topic of topics) {
    if (lines.length >= INSTANT_ANSWER_LINES) break;
    if (!isRecord(topic) || !text(topic['Text'])) continue;
    const link = text(topic['FirstURL']);
    lines.push(link ? `- ${text(topic['Text'])} (${link})` : `- ${text(topic['Text'])}`);
  }
  return lines;
}

async function encyclopediaSearch(query: string, fetchText: SearchFetch, headers: Record<string, string>, base: string) {
  const api = `${base.replace(/\/+$/, '')}/w/api.php`;
  const found = await getJson(
    withQuery(api, { action: 'query', list: 'search', format: 'json', srlimit: '3', srsearch: query, origin: '*' }),
    fetchText,
    headers,
  );
  const search = isRecord(found['query']) && Array.isArray(found['query']['search']) ? found['query']['search'] : [];
  const entries = search.filter((entry): entry is Record<string, unknown> => isRecord(entry) && typeof entry['title'] === 'string');
  if (entries.length === 0) return [];
  const lines = entries.map((entry) => {
    const snippet = typeof entry['snippet'] === 'string' ? entry['snippet'] : '';
    return `- ${String(entry['title'])}: ${decodeHtmlEntities(snippet.replace(/<[^>]*>/g, ''))}`;
  });
  const first = String(entries[0]!['title']);
  const extracts = await getJson(
    withQuery(api, { action: 'query', prop: 'extracts', exintro: '1', explaintext: '1', format: 'json', titles: first, origin: '*' }),
    fetchText,
    headers,
  );
  const pages = isRecord(extracts['query']) && isRecord(extracts['query']['pages']) ? Object.values(extracts['query']['pages']) : [];
  const page = pages[0];
  const extract = isRecord(page) && typeof page['extract'] === 'string' ? page['extract'].trim() : '';
  if (extract) lines.unshift(`${extract}\n(Wikipedia: ${first})`);
  return lines;
}

// A failed fetch counts as an empty answer: the other source, or "No results", follows.
async function getJson(url: string, fetchText: SearchFetch, headers: Record<string, string>): Promise<Record<string, unknown>> {
  let body = '';
  try {
    body = await fetchText(url, headers);
  } catch {
    body = '';
  }
  const parsed = parseToolArguments(body);
  return isRecord(parsed) ? parsed : {};
}

function withQuery(base: string, params: Record<string, string>): string {
  const url = new URL(base);
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  return url.href;
}
