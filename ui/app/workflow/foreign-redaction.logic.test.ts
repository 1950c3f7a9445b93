import { describe, expect, it } from 'vitest';
import { REDACTED, redactSecrets } from './foreign-redaction.logic';

const redacted = (settings: unknown): string => JSON.stringify(redactSecrets(settings));

describe('credentials planted in export settings', () => {
  // label, settings as an export holds them, the secret that must not survive
  const planted: [string, unknown, string][] = [
    ['a text under "password"', { password: 'hunter2-plain' }, 'hunter2-plain'],
    ['an object under "password"', { password: { value: 'hunter2-nested' } }, 'hunter2-nested'],
    ["Dify's api_key {type, value}", { api_key: { type: 'secret-input', value: 'dify-key-123' } }, 'dify-key-123'],
    ['a raw Authorization header value', { headers: { Authorization: 'rawtoken123' } }, 'rawtoken123'],
    [
      'a {name, value} header row',
      { headerParameters: { parameters: [{ name: 'Authorization', value: 'raw-auth-777' }] } },
      'raw-auth-777',
    ],
    ['a {key, value} header row', { headers: [{ key: 'X-Api-Key', value: 'xkey-888' }] }, 'xkey-888'],
    ['a text under "key"', { key: 'plain-key-999' }, 'plain-key-999'],
    ['a text under "token"', { token: 'tok-plain' }, 'tok-plain'],
    ['a text under "secret"', { secret: 'shh-plain' }, 'shh-plain'],
    ['a text under "access_token"', { access_token: 'at-plain' }, 'at-plain'],
    ['a number under "apiKey"', { apiKey: 12345678901 }, '12345678901'],
    ['a secret-typed variable row', { variables: [{ name: 'endpoint', value_type: 'secret', value: 'typed-secret' }] }, 'typed-secret'],
    ['a whole auth object, deep down', { options: { auth: { basic: { user: 'deep-user', password: 'deep-pw' } } } }, 'deep-pw'],
    [
      'a Discord webhook token in the URL path',
      { url: 'https://discord.com/api/webhooks/123456789012345678/AbCdEfGh_ijkl-MNOP' },
      'AbCdEfGh_ijkl-MNOP',
    ],
    ['a Slack webhook path', { webhookUrl: 'https://hooks.slack.com/services/T0001/B0002/slackhooksecret' }, 'slackhooksecret'],
    ['a Telegram bot token in the URL', { url: 'https://api.telegram.org/bot123456:AAH-tele-secret/sendMessage' }, 'AAH-tele-secret'],
    ['access_token in a URL query', { url: 'https://graph.example.com/me?fields=id&access_token=EAAB-query-token' }, 'EAAB-query-token'],
    ['key in a URL query', { url: 'https://maps.example.com/geo?key=plainquerykey1&q=x' }, 'plainquerykey1'],
    ['api_key in a form body', { body: 'api_key=form-key-2&q=x' }, 'form-key-2'],
    ['a password in a connection URL', { uri: 'postgres://admin:pg-pass-1@db.example.com/app' }, 'pg-pass-1'],
    ['a known key format in free text', { prompt: 'Use sk-abcdefghijklmnopqrstuvwx for calls' }, 'sk-abcdefghijklmnopqrstuvwx'],
    ['a bearer token in free text', { note: 'curl -H "Authorization: Bearer abcdefgh12345678"' }, 'abcdefgh12345678'],
    ['JSON held as a text', { jsonBody: '{"api_key":"json-in-string-1","q":1}' }, 'json-in-string-1'],
    ['JSON text with a nested credential object', { jsonBody: '[{"auth":{"password":"json-nested-2"}}]' }, 'json-nested-2'],
    [
      'JSON-like text with templates (not parseable)',
      { jsonHeaders: '={ "Authorization": "raw-json-3", "x": {{ $json.x }} }' },
      'raw-json-3',
    ],
    ['a Dify header line', { headers: 'Content-Type: application/json\nAuthorization: raw-line-secret' }, 'raw-line-secret'],
  ];

  it.each(planted)('%s is redacted', (_label, settings, secret) => {
    const text = redacted(settings);
    expect(text).not.toContain(secret);
    expect(text).toContain(REDACTED);
  });
});

describe('what only refers to a credential is kept', () => {
  const harmless: [string, unknown][] = [
    [
      'credential type names',
      { authentication: 'predefinedCredentialType', nodeCredentialType: 'wordpressApi', genericAuthType: 'httpHeaderAuth' },
    ],
    ['an n8n expression under "password"', { password: '={{ $json.API_PASSWORD }}' }],
    [
      'a header row whose value is an expression',
      { headerParameters: { parameters: [{ name: 'Authorization', value: '=Bearer {{ $json.token }}' }] } },
    ],
    ['Flowise and Dify variable references', { openAIApiKey: '{{$vars.openai}}', api_key: '{{#env.API_KEY#}}' }],
    ['a template in a query parameter', { url: 'https://api.example.com/v1?api_key={{$json.k}}&page=2' }],
    ['ordinary query parameters', { url: 'https://api.example.com/items?page=2&limit=50' }],
    [
      'keys that only look like credential words',
      { maxTokens: 512, primaryKey: 'id', monkey: 'banana', passthrough: true, tokenUrl: 'https://id.example.com/token' },
    ],
    ['an ordinary header row', { headers: [{ name: 'Accept', value: 'application/json' }] }],
    ['empty credential fields and flags', { credential: '', token: true, password: null }],
    ['harmless JSON held as a text', { body: '{"query":"x","page":1}' }],
  ];

  it.each(harmless)('%s', (_label, settings) => {
    expect(redactSecrets(settings)).toEqual(settings);
  });

  it('keeps a "__proto__" key of parsed settings a plain key', () => {
    const settings = JSON.parse('{"__proto__":{"password":"pp-1"},"x":1}') as object;
    expect(redacted(settings)).toBe(`{"__proto__":{"password":"${REDACTED}"},"x":1}`);
  });
});
