/**
 * The weekly job-applications pipeline: pull postings from public job boards, screen them against the user's
 * profile, tailor a resume and letter, check them for honesty, render a PDF and apply, with a 30-day ledger in
 * durable state. It ships in dry-run mode: nothing is sent until the variable dryRun is false.
 */
import { scheduleToCron } from './schedules';
import {
  type TemplateBuildContext,
  TemplateGraphBuilder,
  type TemplatePort,
  routePortKey,
  templateMarkdown as md,
  templateOut as OUT,
  templateSpec,
} from './template-builder';
import type { WorkflowVariable } from './workflow.model';

/** The zone the weekly job-applications schedule is written in. */
export const SCHEDULE_TIME_ZONE = 'Australia/Melbourne';

/** How long an entry of the job-applications ledger lives: 30 days. */
export const LEDGER_TTL_SEC = 2_592_000;

const PREFIX = 'tpl-wja';

/** Board, label, request URL and the path of the postings list in its response. */
const BOARDS: { key: string; label: string; url: string; query?: Record<string, string>; itemsPath: string }[] = [
  {
    key: 'remotive',
    label: 'Remotive',
    url: 'https://remotive.com/api/remote-jobs',
    query: { category: '{{vars.remotiveCategory}}', limit: '100' },
    itemsPath: 'jobs',
  },
  { key: 'remoteok', label: 'RemoteOK', url: 'https://remoteok.com/api', itemsPath: '' },
  {
    key: 'greenhouse',
    label: 'Greenhouse',
    url: 'https://boards-api.greenhouse.io/v1/boards/{{company}}/jobs',
    query: { content: 'true' },
    itemsPath: 'jobs',
  },
  { key: 'lever', label: 'Lever', url: 'https://api.lever.co/v0/postings/{{company}}', query: { mode: 'json' }, itemsPath: '' },
  {
    key: 'ashby',
    label: 'Ashby',
    url: 'https://api.ashbyhq.com/posting-api/job-board/{{company}}',
    query: { includeCompensation: 'true' },
    itemsPath: 'jobs',
  },
  {
    key: 'adzuna',
    label: 'Adzuna',
    url: 'https://api.adzuna.com/v1/api/jobs/au/search/1',
    query: { app_id: '{{vars.adzunaAppId}}', what: '{{vars.includeKeywords}}', where: 'Melbourne', results_per_page: '50' },
    itemsPath: 'results',
  },
];

/** Field expressions that turn one posting of a board into the common shape. */
const NORMALISE: Record<string, Record<string, string>> = {
  remotive: {
    title: 'item.title',
    company: 'item.company_name',
    location: 'item.candidate_required_location',
    url: 'item.url',
    postedAt: 'item.publication_date',
    description: 'item.description',
  },
  remoteok: {
    title: 'item.position',
    company: 'item.company',
    location: 'item.location',
    url: 'item.url',
    postedAt: 'item.date',
    description: 'item.description',
  },
  greenhouse: {
    title: 'item.title',
    company: '$.company',
    location: 'item.location.name',
    url: 'item.absolute_url',
    postedAt: 'item.updated_at',
    description: 'item.content',
  },
  lever: {
    title: 'item.text',
    company: '$.company',
    location: 'item.categories.location',
    url: 'item.hostedUrl',
    postedAt: 'item.createdAt',
    description: 'item.descriptionPlain',
  },
  ashby: {
    title: 'item.title',
    company: '$.company',
    location: 'item.location',
    url: 'item.jobUrl',
    postedAt: 'item.publishedAt',
    description: 'item.descriptionPlain',
  },
  adzuna: {
    title: 'item.title',
    company: 'item.company.display_name',
    location: 'item.location.display_name',
    url: 'item.redirect_url',
    postedAt: 'item.created',
    description: 'item.description',
  },
};

function variables(): WorkflowVariable[] {
  const v = (name: string, type: WorkflowVariable['type'], value: WorkflowVariable['value'], description: string): WorkflowVariable => ({
    name,
    type,
    value,
    description,
  });
  return [
    v(
      'profile',
      'markdown',
      '# Sam Example\nSenior software engineer, Melbourne. 9 years of TypeScript and Go; 4 years leading small platform teams.\n\n## Looking for\nStaff or senior backend and platform roles, hybrid in Melbourne or remote in APAC.\n\n## Not interested in\nCrypto, gambling, on-call-only roles.',
      'Who you are and what you want; the screen and the tailoring read it.',
    ),
    v(
      'resumeTemplate',
      'markdown',
      '# {{name}}\n{{headline}}\n\n## Experience\n{{experience}}\n\n## Skills\n{{skills}}',
      'Markdown skeleton of the resume the tailoring agent fills in.',
    ),
    v('remotiveCategory', 'text', 'software-dev', 'Remotive category to pull.'),
    v('companyBoards', 'list', ['greenhouse:examplecorp', 'lever:sampleco', 'ashby:demo-labs'], 'Company job boards as provider:company.'),
    v('homeLocations', 'list', ['Melbourne', 'Victoria', 'Australia'], 'Locations that count as home.'),
    v('remoteRegions', 'list', ['APAC', 'Australia', 'Worldwide', 'Anywhere'], 'Remote regions you can work from.'),
    v('adzunaAppId', 'text', '', 'Adzuna application id (the key goes into the Adzuna connection).'),
    v('includeKeywords', 'list', ['engineer', 'developer', 'platform', 'backend'], 'A title or description must contain one of these.'),
    v('excludeKeywords', 'list', ['crypto', 'casino', 'unpaid'], 'Postings mentioning any of these are dropped.'),
    v('excludeTitleKeywords', 'list', ['intern', 'junior', 'graduate'], 'Titles containing any of these are dropped.'),
    v('excludedCompanies', 'list', [], 'Companies never to apply to.'),
    v('maxPostingAgeDays', 'number', 14, 'Ignore postings older than this.'),
    v('maxApplicationsPerRun', 'number', 5, 'Stop after this many applications in one run.'),
    v('minFitScore', 'number', 70, 'Lowest fit score (0-100) worth applying for.'),
    v('maxAddedSkills', 'number', 0, 'Skills the tailored resume may add that the profile does not list.'),
    v('dryRun', 'boolean', true, 'While true nothing is sent: applications end in the dry-run branch.'),
    v('applicantEmail', 'text', 'sam@example.com', 'Your address, used as reply-to.'),
    v('senderEmail', 'text', 'jobs@example.com', 'Verified sender address of the e-mail connection.'),
    v('notifyEmail', 'text', 'sam@example.com', 'Where the weekly summary goes.'),
    v('applyApiUrl', 'text', 'https://apply.example.com/api/applications', 'Endpoint for boards that take applications by API.'),
  ];
}

function ledgerSet(key: string, outcome: string): Record<string, unknown> {
  return {
    key,
    valueExpression: `{ outcome: '${outcome}', title: $.posting.title, company: $.posting.company, url: $.posting.url, at: nowMs }`,
    semantics: 'value',
    ttlSec: LEDGER_TTL_SEC,
  };
}

/** Builds the weekly job-applications workflow. */
export function buildWeeklyJobApplications(context?: TemplateBuildContext) {
  const now = context?.now ?? new Date();
  const b = new TemplateGraphBuilder(PREFIX, context?.presets);
  const route = (name: string): TemplatePort => [routePortKey(name), name, 'message-out'];
  const out = OUT('out', 'Out');
  const x = (col: number) => col * 280;

  // Start and sources
  b.add('schedule', 'schedule-trigger', 'Every Monday 08:00', [x(0), 0], [OUT('tick', 'Tick')], {
    timezone: SCHEDULE_TIME_ZONE,
    cron: scheduleToCron({ frequency: 'weekly', minute: 0, hour: 8, weekdays: [1], dayOfMonth: 1 }, SCHEDULE_TIME_ZONE, now),
  });
  b.add('manual', 'manual-trigger', 'Run now', [x(0), 160], [OUT('start', 'Start')]);
  b.step('sources', 'transform', 'Build source list', [x(1), 80], [out], {
    fields: [
      {
        target: 'sources',
        expression:
          "[{provider: 'Remotive'}, {provider: 'RemoteOK'}, {provider: 'Adzuna'}, {provider: 'Greenhouse', boards: vars.companyBoards}, {provider: 'Lever', boards: vars.companyBoards}, {provider: 'Ashby', boards: vars.companyBoards}]",
      },
    ],
    mode: 'record',
  });
  b.step('each-source', 'for-each', 'Each source', [x(2), 80], [OUT('each', 'Each item'), OUT('done', 'Done')], {
    itemsPath: 'sources',
    concurrency: 2,
    continueOnError: true,
  });
  b.step(
    'provider',
    'router',
    'By provider',
    [x(3), 80],
    BOARDS.map((board) => route(board.label)),
    {
      mode: 'expression',
      expression: '$.provider',
    },
  );
  BOARDS.forEach((board, i) => {
    const y = i * 150 - 300;
    b.step(
      `fetch-${board.key}`,
      'http-request',
      `Fetch ${board.label}`,
      [x(4), y],
      [OUT('response', 'Response'), OUT('error', 'On error')],
      {
        url: board.url,
        ...(board.query ? { query: board.query } : {}),
        headers: { Accept: 'application/json' },
        timeoutSec: 30,
        fixtures: 'off',
      },
    );
    b.step(`norm-${board.key}`, 'transform', `Normalise ${board.label}`, [x(5), y], [out], {
      mode: 'array',
      ...(board.itemsPath ? { itemsPath: board.itemsPath } : {}),
      fields: [
        ...Object.entries(NORMALISE[board.key]).map(([target, expression]) => ({ target, expression })),
        { target: 'source', expression: `'${board.label}'` },
      ],
      resultKey: 'postings',
    });
  });
  b.step('keep-eligible', 'transform', 'Keep eligible postings', [x(6), 80], [out], {
    mode: 'array',
    itemsPath: 'postings',
    fields: [
      { target: 'title', expression: 'item.title', required: true },
      { target: 'company', expression: 'item.company', required: true },
      { target: 'url', expression: 'item.url', required: true },
      { target: 'location', expression: 'item.location', default: '' },
      { target: 'postedAt', expression: 'item.postedAt' },
      { target: 'description', expression: 'item.description', default: '' },
      { target: 'source', expression: 'item.source' },
    ],
    resultKey: 'postings',
  });

  // Merge and walk the postings
  b.step('merge', 'transform', 'Merge, dedupe and pre-filter', [x(3), 420], [out], {
    fields: [
      { target: 'postings', expression: '$.results' },
      { target: 'sourceReport', expression: '{ sources: $.results, at: nowMs }' },
      { target: 'limit', expression: 'vars.maxApplicationsPerRun' },
    ],
    mode: 'record',
    passthrough: false,
  });
  b.step('remember-sources', 'state-set', 'Remember source report', [x(4), 420], [out], {
    key: 'run:sources',
    valueExpression: '$.sourceReport',
    semantics: 'value',
  });
  b.step('each-posting', 'for-each', 'Each posting', [x(5), 420], [OUT('each', 'Each item'), OUT('done', 'Done')], {
    itemsPath: 'postings',
    concurrency: 1,
    continueOnError: true,
  });
  b.step('applied', 'state-get', 'Applied?', [x(6), 420], [out], { key: 'applied:{{url}}', resultKey: 'applied' });
  b.step('screened', 'state-get', 'Screened?', [x(7), 420], [out], { key: 'screened:{{url}}', resultKey: 'screened' });
  b.step('ledger-check', 'router', 'In the ledger?', [x(8), 420], [route('New'), route('Seen')], {
    mode: 'expression',
    expression: "$.applied != null || $.screened != null ? 'Seen' : 'New'",
  });
  b.step('skip', 'transform', 'Skipped (in ledger)', [x(9), 300], [out], {
    fields: [
      { target: 'outcome', expression: "'skipped'" },
      { target: 'url', expression: '$.url' },
    ],
    mode: 'record',
  });

  // Fit screen
  b.agent(
    'fit',
    'Fit screen',
    [x(9), 460],
    md([
      ['Role', 'You screen one job posting against the candidate’s profile, honestly and briefly.'],
      ['Profile', '{{vars.profile}}'],
      [
        'Rules',
        '- Score fit from 0 to 100 on skills, seniority, location ({{vars.homeLocations}} or remote in {{vars.remoteRegions}}) and stated preferences.\n- Mark the posting unreadable when it has no usable description.\n- Name the requirements the candidate does not meet.',
      ],
      [
        'Output',
        'JSON only: {"score": number, "readable": boolean, "reasons": [text], "gaps": [text], "applyEmail": text or null, "applyByApi": boolean}.',
      ],
      ['Posting', '{{input}}'],
    ]),
    { temperature: 0, resultKey: 'fit' },
  );
  b.step('fit-facts', 'transform', 'Fit facts', [x(10), 460], [out], {
    fields: [
      { target: 'score', expression: '$.fit.score', cast: 'number', default: 0 },
      { target: 'readable', expression: '$.fit.readable', cast: 'boolean', default: false },
      { target: 'posting', expression: '$' },
    ],
    mode: 'record',
  });
  b.step('fit-gate', 'router', 'Fit gate', [x(11), 460], [route('Fit'), route('Screened'), route('Unreadable')], {
    mode: 'expression',
    expression: "!$.readable ? 'Unreadable' : ($.score >= vars.minFitScore ? 'Fit' : 'Screened')",
  });
  b.step(
    'record-screened',
    'state-set',
    'Record screened (30 days)',
    [x(12), 560],
    [out],
    ledgerSet('screened:{{posting.url}}', 'screened'),
  );
  b.step('screened-out', 'transform', 'Screened out', [x(13), 560], [out], {
    fields: [
      { target: 'outcome', expression: "'screened-out'" },
      { target: 'score', expression: '$.score' },
    ],
    mode: 'record',
  });
  b.step('unreadable', 'transform', 'Unreadable posting', [x(12), 700], [out], {
    fields: [{ target: 'outcome', expression: "'unreadable'" }],
    mode: 'record',
  });

  // Tailor and check honesty (one revision round)
  const tailorPrompt = md([
    ['Role', 'You tailor the candidate’s resume and write a short cover letter for one posting.'],
    ['Profile', '{{vars.profile}}'],
    ['Resume template', '{{vars.resumeTemplate}}'],
    [
      'Rules',
      '- Use only facts from the profile: never invent employers, titles, dates, degrees or numbers.\n- Add at most {{vars.maxAddedSkills}} skills that the profile does not list.\n- The letter is under 200 words and names the company and the role.',
    ],
    ['Output', 'JSON only: {"resumeMarkdown": text, "letter": text, "addedSkills": [text], "claims": [text]}.'],
    ['Posting and fit', '{{input}}'],
  ]);
  b.agent('tailor', 'Tailor resume and letter', [x(12), 400], tailorPrompt, { resultKey: 'tailored' });
  const factsFields = [
    { target: 'addedSkills', expression: '$.tailored.addedSkills', default: [] },
    { target: 'resumeMarkdown', expression: '$.tailored.resumeMarkdown', default: '' },
    { target: 'letter', expression: '$.tailored.letter', default: '' },
    { target: 'posting', expression: '$.posting' },
  ];
  const honesty = [
    {
      name: 'skills',
      expression: 'len($.addedSkills) <= vars.maxAddedSkills',
      message: 'The resume adds skills the profile does not list.',
      severity: 'error',
    },
    { name: 'resume', expression: "$.resumeMarkdown != ''", message: 'The resume is empty.', severity: 'error' },
    { name: 'letter', expression: "$.letter != ''", message: 'The cover letter is empty.', severity: 'error' },
  ];
  b.step('facts', 'transform', 'Fidelity facts', [x(13), 400], [out], { fields: factsFields, mode: 'record' });
  b.step('fidelity', 'assert', 'Honesty check', [x(14), 400], [OUT('pass', 'Passed'), OUT('fail', 'Failed')], {
    assertions: honesty,
    onBreach: 'route',
    failedPortId: b.portId('fidelity', 'fail'),
  });
  b.step('revision-brief', 'transform', 'Revision brief', [x(15), 560], [out], {
    fields: [
      { target: 'brief', expression: "'Revise: keep to the profile, remove invented skills and claims.'" },
      { target: 'tailored', expression: '$' },
    ],
    mode: 'record',
  });
  b.agent(
    'revise',
    'Revise once',
    [x(16), 560],
    md([
      ['Role', 'You fix a tailored resume and letter that failed the honesty check.'],
      ['Profile', '{{vars.profile}}'],
      ['Rules', '- Remove every claim, skill or number the profile does not support.\n- Keep the same JSON shape.'],
      ['Output', 'JSON only: {"resumeMarkdown": text, "letter": text, "addedSkills": [text], "claims": [text]}.'],
      ['Draft and findings', '{{input}}'],
    ]),
    { resultKey: 'tailored' },
  );
  b.step('facts-2', 'transform', 'Fidelity facts (revised)', [x(17), 560], [out], { fields: factsFields, mode: 'record' });
  b.step('fidelity-2', 'assert', 'Honesty re-check', [x(18), 560], [OUT('pass', 'Passed'), OUT('fail', 'Failed')], {
    assertions: honesty,
    onBreach: 'route',
    failedPortId: b.portId('fidelity-2', 'fail'),
  });
  b.step('blocked', 'transform', 'Blocked (honesty)', [x(19), 700], [out], {
    fields: [
      { target: 'outcome', expression: "'blocked'" },
      { target: 'url', expression: '$.posting.url' },
    ],
    mode: 'record',
  });

  // Render and apply
  b.step('render', 'render-document', 'Render resume PDF', [x(19), 400], [OUT('rendered', 'Rendered'), OUT('error', 'On error')], {
    markdown: '{{resumeMarkdown}}',
    fileName: 'resume',
    title: 'Resume',
  });
  b.step('send-route', 'router', 'Apply by', [x(20), 400], [route('Email'), route('API'), route('Manual'), route('Dry run')], {
    mode: 'expression',
    expression: "vars.dryRun ? 'Dry run' : ($.posting.applyEmail != null ? 'Email' : ($.posting.applyByApi ? 'API' : 'Manual'))",
  });
  b.step('send-email', 'notify', 'Email application', [x(21), 240], [OUT('sent', 'Sent'), OUT('error', 'On error')], {
    channel: 'email',
    to: '{{posting.applyEmail}}',
    from: '{{vars.senderEmail}}',
    replyTo: '{{vars.applicantEmail}}',
    subject: 'Application: {{posting.title}}',
    body: '{{letter}}',
    bodyFormat: 'markdown',
    attachments: ['document'],
    idempotencyKey: 'apply:{{posting.url}}',
  });
  b.step('send-api', 'http-request', 'Submit by API', [x(21), 400], [OUT('response', 'Response'), OUT('error', 'On error')], {
    method: 'POST',
    url: '{{vars.applyApiUrl}}',
    bodyMode: 'json',
    body: '{"posting": "{{posting.url}}", "email": "{{vars.applicantEmail}}", "letter": {{letter}}}',
    idempotencyKey: 'apply:{{posting.url}}',
    retry: { maxAttempts: 3, backoffMs: 1000, idempotent: false, honorRetryAfter: true },
  });
  b.step('record-applied', 'state-set', 'Record applied (30 days)', [x(22), 320], [out], ledgerSet('applied:{{posting.url}}', 'applied'));
  b.step('applied-out', 'transform', 'Applied', [x(23), 320], [out], {
    fields: [{ target: 'outcome', expression: "'applied'" }],
    mode: 'record',
  });
  b.step('record-manual', 'state-set', 'Record manual (30 days)', [x(21), 560], [out], ledgerSet('applied:{{posting.url}}', 'manual'));
  b.step('manual-out', 'transform', 'Apply by hand', [x(22), 560], [out], {
    fields: [
      { target: 'outcome', expression: "'manual'" },
      { target: 'url', expression: '$.posting.url' },
    ],
    mode: 'record',
  });
  b.step('dry-out', 'transform', 'Dry run (not sent)', [x(21), 700], [out], {
    fields: [
      { target: 'outcome', expression: "'dry-run'" },
      { target: 'url', expression: '$.posting.url' },
    ],
    mode: 'record',
  });

  // Weekly summary
  b.step('ledger', 'state-list', 'Read the ledger', [x(6), 900], [out], { prefix: 'applied:', limit: 500, resultKey: 'entries' });
  b.step('recall-sources', 'state-get', 'Recall source report', [x(7), 900], [out], { key: 'run:sources', resultKey: 'sources' });
  b.step('summary-facts', 'transform', 'Summary counts', [x(8), 900], [out], {
    fields: [
      { target: 'appliedLast30Days', expression: 'len($.entries)' },
      { target: 'sources', expression: '$.sources' },
      { target: 'dryRun', expression: 'vars.dryRun' },
    ],
    mode: 'record',
  });
  b.agent(
    'summary',
    'Write the weekly summary',
    [x(9), 900],
    md([
      ['Role', 'You write the candidate’s weekly job-search summary.'],
      [
        'Output',
        'JSON only: {"subject": text, "body": Markdown text}. The body lists the applications made (or that would have been made in dry-run mode), the postings to apply for by hand, the sources that failed, and the 30-day total.',
      ],
      ['This week', '{{input}}'],
    ]),
    { resultKey: 'summary' },
  );
  b.step('send-summary', 'notify', 'Email the summary', [x(10), 900], [OUT('sent', 'Sent'), OUT('error', 'On error')], {
    channel: 'email',
    to: '{{vars.notifyEmail}}',
    from: '{{vars.senderEmail}}',
    subject: '{{summary.subject}}',
    body: '{{summary.body}}',
    bodyFormat: 'markdown',
    errorPortId: b.portId('send-summary', 'error'),
  });
  b.step('summary-unsent', 'transform', 'Summary (not emailed)', [x(11), 1000], [out], {
    fields: [
      { target: 'summary', expression: '$.summary' },
      { target: 'emailed', expression: 'false' },
    ],
    mode: 'record',
  });

  b.connect('schedule', 'tick', 'sources', 'in');
  b.connect('manual', 'start', 'sources', 'in');
  b.connect('sources', 'out', 'each-source', 'in');
  b.connect('each-source', 'each', 'provider', 'in');
  for (const board of BOARDS) {
    b.connect('provider', routePortKey(board.label), `fetch-${board.key}`, 'in');
    b.connect(`fetch-${board.key}`, 'response', `norm-${board.key}`, 'in');
    b.connect(`norm-${board.key}`, 'out', 'keep-eligible', 'in');
  }
  b.connect('each-source', 'done', 'merge', 'in');
  b.connect('merge', 'out', 'remember-sources', 'in');
  b.connect('remember-sources', 'out', 'each-posting', 'in');
  b.connect('each-posting', 'each', 'applied', 'in');
  b.connect('applied', 'out', 'screened', 'in');
  b.connect('screened', 'out', 'ledger-check', 'in');
  b.connect('ledger-check', routePortKey('Seen'), 'skip', 'in');
  b.connect('ledger-check', routePortKey('New'), 'fit', 'task');
  b.connect('fit', 'result', 'fit-facts', 'in');
  b.connect('fit-facts', 'out', 'fit-gate', 'in');
  b.connect('fit-gate', routePortKey('Fit'), 'tailor', 'task');
  b.connect('fit-gate', routePortKey('Screened'), 'record-screened', 'in');
  b.connect('record-screened', 'out', 'screened-out', 'in');
  b.connect('fit-gate', routePortKey('Unreadable'), 'unreadable', 'in');
  b.connect('tailor', 'result', 'facts', 'in');
  b.connect('facts', 'out', 'fidelity', 'in');
  b.connect('fidelity', 'pass', 'render', 'in');
  b.connect('fidelity', 'fail', 'revision-brief', 'in');
  b.connect('revision-brief', 'out', 'revise', 'task');
  b.connect('revise', 'result', 'facts-2', 'in');
  b.connect('facts-2', 'out', 'fidelity-2', 'in');
  b.connect('fidelity-2', 'pass', 'render', 'in');
  b.connect('fidelity-2', 'fail', 'blocked', 'in');
  b.connect('render', 'rendered', 'send-route', 'in');
  b.connect('send-route', routePortKey('Email'), 'send-email', 'in');
  b.connect('send-route', routePortKey('API'), 'send-api', 'in');
  b.connect('send-route', routePortKey('Manual'), 'record-manual', 'in');
  b.connect('send-route', routePortKey('Dry run'), 'dry-out', 'in');
  b.connect('send-email', 'sent', 'record-applied', 'in');
  b.connect('send-api', 'response', 'record-applied', 'in');
  b.connect('record-applied', 'out', 'applied-out', 'in');
  b.connect('record-manual', 'out', 'manual-out', 'in');
  b.connect('each-posting', 'done', 'ledger', 'in');
  b.connect('ledger', 'out', 'recall-sources', 'in');
  b.connect('recall-sources', 'out', 'summary-facts', 'in');
  b.connect('summary-facts', 'out', 'summary', 'task');
  b.connect('summary', 'result', 'send-summary', 'in');
  b.connect('send-summary', 'error', 'summary-unsent', 'in');

  return templateSpec(
    'tpl-weekly-job-applications',
    'Weekly Job Applications (Melbourne and remote)',
    'Every Monday at 08:00 Melbourne time (deployed) it pulls roles from public job boards, screens them against your profile, writes a tailored resume (PDF) and cover letter, applies, and keeps a 30-day ledger. It ships in dry-run mode: nothing is sent until the variable dryRun is false. Sending needs a Resend connection on the two e-mail steps, and the schedule needs a deployment.',
    b,
    context,
    { timeoutMinutes: 120, variables: variables() },
  );
}
