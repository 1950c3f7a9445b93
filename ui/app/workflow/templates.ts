/**
 * The built-in templates listed under "Templates" in the workflows panel. Each builds a complete
 * `WorkflowSpec` when picked; the large job-applications template is loaded on first use.
 */
import { type TemplateBuildContext, TemplateGraphBuilder, templateMarkdown, templateOut as OUT, templateSpec } from './template-builder';
import type { WorkflowSpec } from './workflow.model';

/** A built-in template. */
export interface WorkflowTemplate {
  id: string;
  label: string;
  description: string;
  icon: string;
  build: (context?: TemplateBuildContext) => WorkflowSpec | Promise<WorkflowSpec>;
}

const md = templateMarkdown;

const IAS_DESCRIPTION =
  'End-to-end monthly Instalment Activity Statement round for an accounting firm — XPM jobs, payroll figures, Xero journal, client e-signature, lodgement pack.';

/** Monthly IAS round: find the due jobs, check, journal, sign, lodge and close each one, then summarise. */
export function buildMonthlyIas(context?: TemplateBuildContext): WorkflowSpec {
  const b = new TemplateGraphBuilder('tpl-ias', context?.presets);
  b.add('schedule', 'schedule-trigger', 'Start of month', [0, 200], [OUT('tick', 'Tick')], {
    timezone: 'Australia/Melbourne',
    cron: '0 8 1 * *',
  });
  b.agent(
    'find-jobs',
    'Find due IAS jobs',
    [260, 200],
    md([
      ['Role', 'You prepare the monthly Instalment Activity Statement (IAS, PAYG withholding) round for an accounting practice.'],
      [
        'Steps',
        '- Use the Ledgerfold tools to list the practice-manager jobs of type IAS that are due this month and still open.\n- For each job collect the client organisation, its Xero tenant, the period and the job id.',
      ],
      [
        'Output',
        'Reply with JSON only: {"jobs": [{"jobId", "client", "tenantId", "periodStart", "periodEnd", "dueDate"}]}. An empty list when nothing is due.',
      ],
      ['Task', '{{input}}'],
    ]),
  );
  b.step('each-job', 'for-each', 'Each IAS job', [520, 200], [OUT('each', 'Each item'), OUT('done', 'Done')], {
    itemsPath: 'jobs',
    concurrency: 1,
    continueOnError: true,
  });
  b.agent(
    'check',
    'Check entity',
    [780, 80],
    md([
      ['Role', 'You check one client entity before its IAS is prepared.'],
      [
        'Checks',
        '- Pay runs for the period are posted and the PAYG withholding figures reconcile with payroll.\n- No unreconciled payroll clearing balance remains.\n- The client has a signer on file for e-signature.',
      ],
      ['Output', 'JSON: {"ready": true or false, "w1", "w2", "issues": [text], "job": the job you were given}.'],
      ['Job', '{{input}}'],
    ]),
  );
  b.step('ready', 'router', 'Ready?', [1040, 80], [OUT('ready', 'Ready'), OUT('attention', 'Needs attention')], {
    instructions: 'Is the entity ready for its IAS journal (ready is true and there are no issues)?',
  });
  b.step('approve-journal', 'approval-gate', 'Approve journal', [1300, 80], [OUT('approved', 'Approved'), OUT('rejected', 'Rejected')], {
    message: 'Review the W1 and W2 figures and the PAYG withholding journal before it is posted.',
  });
  b.agent(
    'journal',
    'Journal & Send',
    [1560, 80],
    md([
      ['Role', 'You post the approved IAS journal and send the statement for the client’s signature.'],
      [
        'Steps',
        '- Post the PAYG withholding journal in the client’s Xero organisation for the period.\n- Render the activity-statement PDF and send it for e-signature to the client’s signer.',
      ],
      ['Output', 'JSON: {"journalId", "envelopeId", "job"}.'],
      ['Approved figures', '{{input}}'],
    ]),
  );
  b.step('await-signature', 'wait-event', 'Await signature', [1820, 80], [OUT('resumed', 'Resumed')], {
    correlationKey: '{{envelopeId}}',
    message: 'Waiting for the client to sign the activity statement.',
    timeoutHours: 336,
  });
  b.agent(
    'pack',
    'Lodgement Pack',
    [2080, 80],
    md([
      ['Role', 'You assemble the lodgement pack once the client has signed.'],
      ['Steps', '- Attach the signed statement and the journal to the job.\n- Prepare the figures for lodgement with the tax office.'],
      ['Output', 'JSON: {"jobId", "lodgementReference", "attachments": [names]}.'],
      ['Signed statement', '{{input}}'],
    ]),
  );
  b.step('lodged', 'approval-gate', 'Lodged in XPM?', [2340, 80], [OUT('approved', 'Approved'), OUT('rejected', 'Rejected')], {
    message: 'Confirm the statement has been lodged and recorded in the practice manager.',
  });
  b.agent(
    'closer',
    'Job Closer',
    [2600, 80],
    md([
      ['Role', 'You close a finished IAS job.'],
      ['Steps', '- Mark the job complete in the practice manager and add a short note with the lodgement reference.'],
      ['Output', 'One line: the job id and "closed", or the reason it could not be closed.'],
      ['Job', '{{input}}'],
    ]),
  );
  b.agent(
    'summary',
    'Run Summary',
    [780, 380],
    md([
      ['Role', 'You report on this month’s IAS round to the practice.'],
      [
        'Output',
        'An e-mail with a subject and a short Markdown body: jobs closed, jobs waiting on signature or lodgement, entities that need attention and why.',
      ],
      ['Results of the round', '{{input}}'],
    ]),
  );
  const ledgerfold = b.toolServer('ledgerfold', 'zelkor-ledgerfold', [1300, 420]);
  const email = b.toolServer('email', 'email', [1040, 520]);
  b.connect('schedule', 'tick', 'find-jobs', 'task');
  b.connect('find-jobs', 'result', 'each-job', 'in');
  b.connect('each-job', 'each', 'check', 'task');
  b.connect('check', 'result', 'ready', 'in');
  b.connect('ready', 'ready', 'approve-journal', 'in');
  b.connect('approve-journal', 'approved', 'journal', 'task');
  b.connect('journal', 'result', 'await-signature', 'in');
  b.connect('await-signature', 'resumed', 'pack', 'task');
  b.connect('pack', 'result', 'lodged', 'in');
  b.connect('lodged', 'approved', 'closer', 'task');
  b.connect('each-job', 'done', 'summary', 'task');
  if (ledgerfold) for (const agent of ['find-jobs', 'check', 'journal', 'pack', 'closer']) b.link(agent, 'ledgerfold');
  if (email) b.link('summary', 'email');
  return templateSpec(
    'tpl-monthly-ias',
    'Monthly IAS (PAYGW)',
    `${IAS_DESCRIPTION} Requires the Ledgerfold Suite credentials (Settings, Integrations).`,
    b,
    context,
  );
}

const JIRA_DESCRIPTION =
  'End-of-day check (~7pm Melbourne, Mon-Fri): if you have not logged time today, logs a full day against one random eligible ticket and emails a report.';

/** Jira time-log safety net: two schedules (daylight-saving and standard months) feed one agent with its tools. */
export function buildJiraSafetyNet(context?: TemplateBuildContext): WorkflowSpec {
  const b = new TemplateGraphBuilder('tpl-jira', context?.presets);
  b.add('schedule-dst', 'schedule-trigger', '7pm Mon-Fri (daylight saving)', [0, 120], [OUT('tick', 'Tick')], {
    timezone: 'Australia/Melbourne',
    cron: '0 8 * 1,2,3,10,11,12 1-5',
  });
  b.add('schedule-std', 'schedule-trigger', '7pm Mon-Fri (standard time)', [0, 300], [OUT('tick', 'Tick')], {
    timezone: 'Australia/Melbourne',
    cron: '0 9 * 4-9 1-5',
  });
  b.agent(
    'agent',
    'Time-Log Safety Net',
    [300, 200],
    md([
      ['Role', 'You make sure a working day never goes unlogged in Jira.'],
      [
        'Steps',
        '1. Call Current time to learn today’s date in Melbourne.\n2. Call Search my issues for the issues assigned to me that are in progress or were updated in the last 14 days.\n3. For each, call Get issue worklogs and add up the time I logged today.\n4. When I logged nothing today, pick one eligible issue at random (in progress, not an epic) and call Add worklog with 7h 30m for today, with the comment "Logged by the end-of-day safety net".\n5. When time was already logged, change nothing.',
      ],
      [
        'Report',
        'Send one e-mail with Email Report: the subject "Jira time log: <date>" and a Markdown body saying what you found and what, if anything, you logged.',
      ],
      ['Task', '{{input}}'],
    ]),
    { maxToolRounds: 8 },
  );
  b.httpTool('now', 'Current time', [600, 0], {
    method: 'GET',
    url: 'https://timeapi.io/api/time/current/zone?timeZone=Australia%2FMelbourne',
    params: [],
  });
  b.httpTool('search', 'Search my issues', [600, 130], {
    method: 'GET',
    url: 'https://your-site.atlassian.net/rest/api/3/search/jql?jql={jql}&fields=summary,status,issuetype&maxResults=50',
    params: [{ name: 'jql', description: 'JQL, for example assignee = currentUser() AND updated >= -14d', required: true }],
  });
  b.httpTool('worklogs', 'Get issue worklogs', [600, 260], {
    method: 'GET',
    url: 'https://your-site.atlassian.net/rest/api/3/issue/{issueKey}/worklog',
    params: [{ name: 'issueKey', description: 'The issue key, for example ABC-123', required: true }],
  });
  b.httpTool('add-worklog', 'Add worklog', [600, 390], {
    method: 'POST',
    url: 'https://your-site.atlassian.net/rest/api/3/issue/{issueKey}/worklog',
    bodyTemplate:
      '{"timeSpent": "{timeSpent}", "started": "{started}", "comment": {"type": "doc", "version": 1, "content": [{"type": "paragraph", "content": [{"type": "text", "text": "{comment}"}]}]}}',
    params: [
      { name: 'issueKey', description: 'The issue key', required: true },
      { name: 'timeSpent', description: 'Time in Jira notation, for example 7h 30m', required: true },
      { name: 'started', description: 'Start time, for example 2025-01-31T09:00:00.000+1100', required: true },
      { name: 'comment', description: 'Worklog comment', required: true },
    ],
  });
  const email = b.toolServer('email-report', 'email-remote', [600, 520], 'Email Report');
  b.connect('schedule-dst', 'tick', 'agent', 'task');
  b.connect('schedule-std', 'tick', 'agent', 'task');
  for (const tool of ['now', 'search', 'worklogs', 'add-worklog']) b.link('agent', tool);
  if (email) b.link('agent', 'email-report');
  return templateSpec(
    'tpl-jira-safety-net',
    'Jira Time-Log Safety Net',
    `${JIRA_DESCRIPTION} Needs a Jira connection with Basic authentication referenced on the three Jira tool nodes, and a Resend API key for the e-mail tool.`,
    b,
    context,
  );
}

const TRIAGE_DESCRIPTION =
  'Routes tickets to the right team by meaning, with calibrated confidence on every edge, and auto-approves replies Orvalis judges safe.';

/** Support triage: a decide-mode router, three reply agents and an auto-resolving safety gate. */
export function buildSupportTriage(context?: TemplateBuildContext): WorkflowSpec {
  const b = new TemplateGraphBuilder('tpl-st', context?.presets);
  b.add('ticket', 'manual-trigger', 'New ticket', [0, 240], [OUT('start', 'Start')]);
  b.step(
    'router',
    'router',
    'Which team?',
    [260, 240],
    [OUT('billing', 'Billing'), OUT('technical', 'Technical'), OUT('account', 'Account'), OUT('unsure', 'Not sure')],
    {
      mode: 'decide',
      instructions: 'Which team should handle this support ticket?',
      minConfidence: 0.6,
      unsurePortId: b.portId('router', 'unsure'),
      routeCriteria: {
        [b.portId('router', 'billing')]: 'Invoices, charges, refunds, payment methods and plans.',
        [b.portId('router', 'technical')]: 'Errors, bugs, outages, integrations and how the product works.',
        [b.portId('router', 'account')]: 'Sign-in, passwords, users, permissions and account settings.',
      },
    },
  );
  const reply = (team: string, focus: string) =>
    md([
      ['Role', `You are on the ${team} support team. Draft a reply to the customer’s ticket.`],
      [
        'Rules',
        `- ${focus}\n- Be concise and friendly; never promise refunds, credits or dates you cannot confirm.\n- Ask for exactly what is missing when you cannot resolve it.`,
      ],
      ['Ticket', '{{input}}'],
    ]);
  b.agent('billing', 'Billing reply', [560, 60], reply('billing', 'Explain charges plainly and point to the billing page for changes.'));
  b.agent(
    'technical',
    'Technical reply',
    [560, 220],
    reply('technical', 'Give numbered steps and ask for logs or screenshots when needed.'),
  );
  b.agent('account', 'Account reply', [560, 380], reply('account', 'Never ask for a password; point to the self-service reset.'));
  b.step('person', 'approval-gate', 'Needs a person', [560, 540], [OUT('approved', 'Approved'), OUT('rejected', 'Rejected')], {
    message: 'The router was not sure which team should take this ticket. Assign it by hand.',
  });
  b.step('safe', 'approval-gate', 'Safe to send?', [860, 220], [OUT('approved', 'Approved'), OUT('rejected', 'Rejected')], {
    message: 'Check the drafted reply before it goes to the customer.',
    autoResolve: {
      enabled: true,
      question: 'Is this reply safe to send to the customer as written: accurate, polite, free of promises and of private data?',
      approveAt: 0.9,
      rejectAt: 0.1,
    },
  });
  b.connect('ticket', 'start', 'router', 'in');
  b.connect('router', 'billing', 'billing', 'task');
  b.connect('router', 'technical', 'technical', 'task');
  b.connect('router', 'account', 'account', 'task');
  b.connect('router', 'unsure', 'person', 'in');
  for (const agent of ['billing', 'technical', 'account']) b.connect(agent, 'result', 'safe', 'in');
  return templateSpec(
    'tpl-support-triage',
    'Support triage (Orvalis)',
    `${TRIAGE_DESCRIPTION} Needs a Kestrova key (Settings, API keys) or a Zelkor Cloud sign-in.`,
    b,
    context,
  );
}

const EXTRACTION_DESCRIPTION =
  'Extracts facts as JSON, verifies they are grounded and complete, escalates to a fallback model when not, then scores the risk.';

/** Verified extraction: an agent whose output is checked by the decision service, then a decide step. */
export function buildVerifiedExtraction(context?: TemplateBuildContext): WorkflowSpec {
  const b = new TemplateGraphBuilder('tpl-ve', context?.presets);
  b.add('document', 'manual-trigger', 'Document', [0, 160], [OUT('start', 'Start')]);
  b.agent(
    'extract',
    'Extract',
    [280, 160],
    md([
      ['Role', 'You extract the facts of a contract or letter exactly as written.'],
      [
        'Output',
        'JSON only: {"parties": [{"name", "role"}], "amounts": [{"value", "currency", "what"}], "dates": [{"date", "what"}], "obligations": [{"party", "obligation", "due"}]}. Use null for anything the document does not state; never guess.',
      ],
      ['Document', '{{input}}'],
    ]),
    { verify: { enabled: true, checks: ['unsupported', 'incomplete', 'format'], fireAt: 0.7, onFail: 'fallback' } },
  );
  b.step('assess', 'decide', 'Assess', [560, 160], [OUT('decided', 'Decided'), OUT('error', 'On error')], {
    questions: [
      { id: 'has_deadline', type: 'noul', instructions: 'Does the extracted document set a deadline that one of the parties must meet?' },
      {
        id: 'risk',
        type: 'score',
        instructions: 'How much legal or financial risk do the obligations carry for us?',
        levels: ['None', 'Low', 'Moderate', 'High'],
      },
    ],
    resultKey: 'assessment',
  });
  b.connect('document', 'start', 'extract', 'task');
  b.connect('extract', 'result', 'assess', 'in');
  return templateSpec(
    'tpl-verified-extraction',
    'Verified extraction (Orvalis)',
    `${EXTRACTION_DESCRIPTION} Set a fallback model on the Extract agent; needs a Kestrova key (Settings, API keys) or a Zelkor Cloud sign-in.`,
    b,
    context,
  );
}

/** The built-in templates in panel order. */
export const WORKFLOW_TEMPLATES: readonly WorkflowTemplate[] = [
  { id: 'tpl-monthly-ias', label: 'Monthly IAS (PAYGW)', description: IAS_DESCRIPTION, icon: 'ti ti-report-money', build: buildMonthlyIas },
  {
    id: 'tpl-jira-safety-net',
    label: 'Jira Time-Log Safety Net',
    description: JIRA_DESCRIPTION,
    icon: 'ti ti-brand-jira',
    build: buildJiraSafetyNet,
  },
  {
    id: 'tpl-support-triage',
    label: 'Support triage (Orvalis)',
    description: TRIAGE_DESCRIPTION,
    icon: 'ti ti-arrows-split-2',
    build: buildSupportTriage,
  },
  {
    id: 'tpl-verified-extraction',
    label: 'Verified extraction (Orvalis)',
    description: EXTRACTION_DESCRIPTION,
    icon: 'ti ti-file-check',
    build: buildVerifiedExtraction,
  },
  {
    id: 'tpl-weekly-job-applications',
    label: 'Weekly Job Applications (Melbourne and remote)',
    description:
      'Every Monday at 08:00 Melbourne time (deployed) pulls roles from public job boards, screens them against your profile, writes a tailored resume (PDF) and cover letter, applies, and keeps a 30-day ledger. Ships in dry-run mode: nothing is sent until the variable dryRun is false.',
    icon: 'ti ti-briefcase',
    // The largest template: its builder is fetched the first time someone picks it.
    build: async (context) => (await import('./template-job-applications')).buildWeeklyJobApplications(context),
  },
];

/** The template with that id, or undefined. */
export function findWorkflowTemplate(id: string): WorkflowTemplate | undefined {
  return WORKFLOW_TEMPLATES.find((t) => t.id === id);
}
