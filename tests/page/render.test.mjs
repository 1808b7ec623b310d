// Page state and panel rendering: the collapsed labels, the battery glance, the statistics row, the
// session and subagent rows, selection, pruning, and rebuilds that wait for a click in progress.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, openPanelWith } from './harness.mjs';

const open = usePages();

// The page with the given snapshot, and its panel open.
const openPanel = (snapshot) => openPanelWith(open, snapshot);

const withSessions = (sessions, extra = {}) => ({ ...EMPTY_STATE, sessions, ...extra });

const listShape = (h) => h.eval(() => [...$('panel-list').children].map((c) => c.classList[0] || c.id));

describe('collapsed bar', () => {
  test('status word and session count follow the top-level sessions', async () => {
    const h = await openPanel(EMPTY_STATE);
    const cases = [
      { sessions: [], status: '', count: '' },
      { sessions: [session({ anyLive: true })], status: 'Running', count: '1 session' },
      { sessions: [session({ anyLive: true }), session({ id: 'b', anyLive: true, anyBusy: true })], status: 'Working\u2026', count: '2 sessions' },
      { sessions: [session({ isLive: false, anyLive: false }), session({ id: 'b', anyLive: true })], status: 'Running', count: '1 session' },
      { sessions: [session({ isLive: false, anyLive: false })], status: '', count: '' },
      {
        sessions: Array.from({ length: 12 }, (_, i) => session({ id: 'n' + i })),
        status: 'Running', count: '12 sessions',
      },
    ];
    for (const c of cases) {
      await h.emit('state', withSessions(c.sessions));
      const got = await h.eval(() => [$('status').textContent, $('session-count').textContent]);
      assert.deepEqual(got, [c.status, c.count], JSON.stringify(c.sessions.map((s) => [s.anyLive, s.anyBusy])));
    }
    assert.equal(await h.eval(() => !!$('session-count').parentNode), true, 'the count element stays at zero');
  });

  test('battery glance: rounding, clamping, classes, fill and label', async () => {
    const h = await openPanel(EMPTY_STATE);
    const cases = [
      [{ percent: 82, charging: true }, { hidden: false, cls: ['charging'], fill: '13.12', pct: '82%', label: 'Battery 82 percent, charging' }],
      [{ percent: 50, charging: false }, { hidden: false, cls: [], fill: '8', pct: '50%', label: 'Battery 50 percent' }],
      [{ percent: 49, charging: false }, { hidden: false, cls: ['bat-warn'], fill: '7.84', pct: '49%', label: 'Battery 49 percent' }],
      [{ percent: 20, charging: false }, { hidden: false, cls: ['bat-warn'], fill: '3.2', pct: '20%', label: 'Battery 20 percent' }],
      [{ percent: 19.6, charging: false }, { hidden: false, cls: ['bat-warn'], fill: '3.2', pct: '20%', label: 'Battery 20 percent' }],
      [{ percent: 19.4, charging: true }, { hidden: false, cls: ['charging', 'bat-crit'], fill: '3.04', pct: '19%', label: 'Battery 19 percent, charging' }],
      [{ percent: 3, charging: false }, { hidden: false, cls: ['bat-crit'], fill: '0.48', pct: '3%', label: 'Battery 3 percent' }],
      [{ percent: 140, charging: false }, { hidden: false, cls: [], fill: '16', pct: '100%', label: 'Battery 100 percent' }],
      [{ percent: -5, charging: false }, { hidden: false, cls: ['bat-crit'], fill: '0', pct: '0%', label: 'Battery 0 percent' }],
      [null, { hidden: true }],
      [{ percent: '80', charging: true }, { hidden: true }],
      [{ charging: true }, { hidden: true }],
    ];
    for (const [battery, want] of cases) {
      await h.emit('state', { ...EMPTY_STATE, battery });
      const got = await h.eval(() => {
        const b = $('battery');
        if (b.hidden) return { hidden: true };
        return {
          hidden: false,
          cls: ['charging', 'bat-warn', 'bat-crit'].filter((c) => b.classList.contains(c)),
          fill: $('battery-fill').getAttribute('width'),
          pct: $('battery-pct').textContent,
          label: b.getAttribute('aria-label'),
        };
      });
      assert.deepEqual(got, want, JSON.stringify(battery));
    }
  });
});

describe('statistics row', () => {
  test('the figures read as one line, windows in order, with the 24h window only when present', async () => {
    const h = await openPanel(EMPTY_STATE);
    const stats = (s) => ({ h5Pct: 9.0, h5Active: '4h10m', h24Pct: 45.0, h24Active: '10h50m', d7Pct: 27.0, d7Active: '45h22m', ...s });
    const cases = [
      [stats({}), 'active 5h 9% 4h10m  |  24h 45% 10h50m  |  7d 27% 45h22m', ['9%', '45%', '27%']],
      [stats({ h24Pct: undefined, h24Active: '' }), 'active 5h 9% 4h10m  |  7d 27% 45h22m', ['9%', '27%']],
      [stats({ h24Pct: null, h24Active: '3m' }), 'active 5h 9% 4h10m  |  24h 0% 3m  |  7d 27% 45h22m', ['9%', '27%']],
      [stats({ h5Pct: 0, h5Active: '0m', d7Pct: 'lots', d7Active: undefined }), 'active 5h 0% 0m  |  24h 45% 10h50m  |  7d 0% ', ['45%']],
    ];
    for (const [st, text, green] of cases) {
      await h.emit('state', { ...EMPTY_STATE, stats: st });
      const got = await h.eval(() => {
        const s = document.querySelector('.stats-row .stats');
        return {
          text: s.textContent,
          green: [...s.querySelectorAll('.stat-pct-green')].map((e) => e.textContent),
          label: s.querySelector('.stat-label').textContent,
          title: s.title,
        };
      });
      assert.equal(got.text, text);
      assert.deepEqual(got.green, green);
      assert.equal(got.label, 'active ');
      assert.match(got.title, /^Rolling agent activity/);
    }
  });

  test('an empty list shows "No agents running" under the row, which keeps the mute button; no stats, controls alone', async () => {
    const h = await openPanel(EMPTY_STATE);
    assert.deepEqual(await listShape(h), ['stats-row', 'empty', 'list-tail']);
    assert.equal(await h.eval(() => document.querySelector('.empty').textContent), 'No agents running');
    assert.equal(await h.eval(() => $('mute-btn').closest('.stats-row') !== null), true);
    await h.emit('state', { ...EMPTY_STATE, stats: undefined });
    const row = await h.eval(() => [...document.querySelector('.stats-row').children].map((c) => c.id || c.className));
    assert.deepEqual(row, ['stats-controls']);
  });
});

describe('session rows', () => {
  test('six top-level rows at most, separators between them, a toggle and at most eight child rows', async () => {
    const kids = Array.from({ length: 10 }, (_, i) => session({ id: 'k' + i, nickname: 'kid ' + i, isBusy: i === 0 }));
    const sessions = Array.from({ length: 7 }, (_, i) => session({ id: 't' + i, title: 'top ' + i, children: i === 0 ? kids : [] }));
    sessions[1].children = [kids[0]];
    const h = await openPanel(withSessions(sessions));
    const shape = await listShape(h);
    assert.deepEqual(shape, [
      'stats-row', 'row', 'toggle', 'sep', 'row', 'toggle', 'sep', 'row', 'sep', 'row', 'sep', 'row', 'sep', 'row', 'list-tail',
    ]);
    const toggles = () => h.eval(() => [...document.querySelectorAll('.toggle')].map((t) => t.textContent));
    assert.deepEqual(await toggles(), ['\u25b8 10 subagents', '\u25b8 1 subagent']);
    await h.page.click('.toggle >> nth=0');
    assert.deepEqual(await toggles(), ['\u25be 10 subagents', '\u25b8 1 subagent']);
    const children = await h.eval(() => [...document.querySelectorAll('.row.child .title')].map((t) => t.textContent));
    assert.deepEqual(children, ['kid 0', 'kid 1', 'kid 2', 'kid 3', 'kid 4', 'kid 5', 'kid 6', 'kid 7']);
    // The open subagent list survives rebuilds, and the session leaving and coming back.
    await h.emit('state', withSessions(sessions.slice(1)));
    await h.emit('state', withSessions(sessions));
    assert.equal(await h.eval(() => document.querySelectorAll('.row.child').length), 8);
    assert.equal(await h.eval(() => document.querySelector('.row').classList.contains('selected')), false, 'the toggle does not select');
  });

  test('relative times', async () => {
    const h = await openPanel(EMPTY_STATE);
    const cases = [[undefined, 'now'], [null, 'now'], [-30, 'now'], [0, 'now'], [59, 'now'], [59.9, 'now'], [60, '1m'],
      [61, '1m'], [3599, '59m'], [3600, '1h'], [86399, '23h'], [90000, '25h']];
    const got = await h.eval((c) => c.map(([ago]) => relativeTime(ago)), cases);
    assert.deepEqual(got, cases.map(([, want]) => want));
    await h.emit('state', withSessions([session({ agoSecs: 3600, children: [session({ id: 'c', agoSecs: 61, nickname: 'n' })] })]));
    await h.page.click('.toggle');
    assert.equal(await h.eval(() => document.querySelector('.chip-time').textContent), '1h');
    assert.equal(await h.eval(() => document.querySelector('.child .tag').textContent), 'claude-opus-4-1 \u00b7 1m');
  });

  test('row lines: title, chips, prompt or snippet, tool or a finished session\'s snippet', async () => {
    const h = await openPanel(EMPTY_STATE);
    const cases = [
      {
        s: { title: 'kavel', taskTitle: 'Fix the watchdog', prompt: 'fix it', snippet: 'reading', terminal: 'WezTerm', currentTool: { name: 'Read', detail: 'a.cpp' } },
        want: { title: 'kavel \u00b7 Fix the watchdog', chips: ['chip chip-claude:Claude Code', 'chip chip-gray chip-model:claude-opus-4-1', 'chip chip-gray chip-terminal:WezTerm', 'chip-time:now'], snippet: 'You: fix it', tool: 'Read a.cpp', toolParts: ['tool-name', 'tool-detail'] },
      },
      {
        s: { kind: 'codex', title: '', model: '', snippet: 'done here', currentTool: { name: 'shell', detail: '' } },
        want: { title: 'Codex', chips: ['chip chip-codex:Codex', 'chip-time:now'], snippet: 'done here', tool: 'shell', toolParts: ['tool-name'] },
      },
      {
        s: { kind: 'opencode', isLive: false, anyLive: true, snippet: 'finished the port', currentTool: null },
        want: { title: 'a title', chips: ['chip chip-opencode:OpenCode', 'chip chip-gray chip-model:claude-opus-4-1', 'chip-time:now'], snippet: null, tool: 'finished the port', toolParts: ['tool-snippet'] },
      },
      {
        s: { kind: 'gemini cli', title: '', snippet: '', currentTool: { name: '', detail: 'x' } },
        want: { title: 'gemini cli', chips: ['chip:gemini cli', 'chip chip-gray chip-model:claude-opus-4-1', 'chip-time:now'], snippet: null, tool: null, toolParts: [] },
      },
    ];
    for (const { s, want } of cases) {
      await h.emit('state', withSessions([session(s)]));
      const got = await h.eval(() => {
        const row = document.querySelector('#panel-list > .row');
        const q = (sel) => row.querySelector(sel);
        return {
          title: q('.title').textContent,
          chips: [...q('.chips').children].map((c) => c.className + ':' + c.textContent),
          snippet: q('.snippet') ? q('.snippet').textContent : null,
          tool: q('.tool-line') ? q('.tool-line').textContent : null,
          toolParts: q('.tool-line') ? [...q('.tool-line').children].map((c) => c.className) : [],
        };
      });
      assert.deepEqual(got, want, JSON.stringify(s));
    }
  });

  test('child rows: nickname or "subagent", a tag by state, the snippet line when present', async () => {
    const children = [
      session({ id: 'a', nickname: 'scout', isBusy: true, isLive: true, model: 'haiku', snippet: 'looking' }),
      session({ id: 'b', nickname: null, isBusy: false, isLive: true, model: '', kind: 'codex', snippet: '' }),
      session({ id: 'c', nickname: '', isBusy: false, isLive: false, model: 'm', snippet: 'done' }),
    ];
    const h = await openPanel(withSessions([session({ children })]));
    await h.page.click('.toggle');
    const rows = await h.eval(() => [...document.querySelectorAll('.row.child')].map((r) => ({
      title: r.querySelector('.title').textContent,
      tag: r.querySelector('.tag').className + ':' + r.querySelector('.tag').textContent,
      snippet: r.querySelector('.snippet') ? r.querySelector('.snippet').textContent : null,
      icon: r.querySelector('canvas.icon').dataset.mode,
      selectable: r.classList.contains('selectable'),
    })));
    assert.deepEqual(rows, [
      { title: 'scout', tag: 'tag tag-busy:haiku \u00b7 now', snippet: 'looking', icon: 'run', selectable: false },
      { title: 'subagent', tag: 'tag tag-live:Codex \u00b7 now', snippet: null, icon: 'idle', selectable: false },
      { title: 'subagent', tag: 'tag tag-done:m \u00b7 now', snippet: 'done', icon: 'done', selectable: false },
    ]);
    assert.equal(await h.eval(() => runIcons.length), 1, 'only the running icon is animated');
  });

  test('text from outside the page is shown as text, never as markup', async () => {
    const evil = '<img src=x onerror="document.title=1"><b>bold</b>';
    const h = await openPanel(withSessions([session({
      title: evil, model: evil, terminal: evil, prompt: evil, taskTitle: evil, kind: evil,
      currentTool: { name: evil, detail: evil },
      children: [session({ id: 'c', nickname: evil, snippet: evil, model: evil })],
    })]));
    await h.page.click('.toggle');
    const got = await h.eval(() => ({
      tags: document.querySelectorAll('#panel-list img, #panel-list b').length,
      title: document.querySelector('.row .title').textContent,
      child: document.querySelector('.child .title').textContent,
    }));
    assert.deepEqual(got, { tags: 0, title: evil + ' \u00b7 ' + evil, child: evil });
  });
});

describe('shared operations over the snapshot', () => {
  test('question identity, the depth-first walk, finding by id and the newest session of a kind', async () => {
    const deep = session({ id: 'dup', title: 'deep' });
    const h = await openPanel(withSessions([
      session({ id: 'a', kind: 'codex', agoSecs: 30, children: [session({ id: 'a1', children: [deep] }), session({ id: 'a2' })] }),
      session({ id: 'dup', kind: 'codex', title: 'top', agoSecs: undefined }),
      session({ id: 'c', kind: 'codex', agoSecs: 0 }),
      session({ id: 'd', kind: 'claude', agoSecs: 99 }),
    ]));
    const got = await h.eval(() => {
      const order = [];
      walkSessions((s) => order.push(s.id));
      return {
        identities: [
          questionIdentity({ header: 'H', question: 'Q?', options: ['a', 'b'], multiSelect: true }),
          questionIdentity({ question: 'Q?', options: [] }),
          questionIdentity({ header: 'H', options: ['a', 7] }),
        ],
        order,
        last: findSession('dup').title,
        missing: findSession('nope'),
        newestCodex: newestSessionOfKind('codex').id,
        newestClaude: newestSessionOfKind('claude').id,
        noOpenCode: newestSessionOfKind('opencode'),
      };
    });
    assert.deepEqual(got, {
      identities: ['H|Q?|a|b', '|Q?', 'H||a|'],
      order: ['a', 'a1', 'dup', 'a2', 'dup', 'c', 'd'],
      last: 'top',
      missing: null,
      newestCodex: 'dup', // a missing agoSecs counts as 0, and the first one wins a tie
      newestClaude: 'd',
      noOpenCode: null,
    });
  });

  test('the holding test: a focused field, or a field on screen with unsent text; a draft off screen holds nothing', async () => {
    const h = await openPanel(withSessions([session({ id: 'a', awaitingInput: true })]));
    assert.equal(await h.eval(() => holdingText()), false);
    await h.eval(() => drafts.set('qtext:a', 'half a reply'));
    assert.equal(await h.eval(() => holdingText()), false, 'its field is not on screen');
    await h.page.click('.reply-btn');
    await h.run(1);
    assert.equal(await h.eval(() => holdingText()), true, 'an empty field with the focus');
    await h.eval(() => document.activeElement.blur());
    assert.equal(await h.eval(() => holdingText()), false);
    await h.page.fill('.text-input', '  ');
    await h.eval(() => document.activeElement.blur());
    assert.equal(await h.eval(() => holdingText()), false, 'blanks are nothing to lose');
    await h.page.fill('.text-input', 'yes');
    await h.eval(() => document.activeElement.blur());
    assert.equal(await h.eval(() => holdingText()), true);
  });
});

describe('selection', () => {
  const three = () => withSessions([
    session({ id: 'a', title: 'A' }),
    session({ id: 'b', title: 'B' }),
    session({ id: 'c', title: 'C', isLive: false, anyLive: false }),
  ]);
  const selected = (h) => h.eval(() => [...document.querySelectorAll('#panel-list > .row')].map((r) =>
    (r.classList.contains('selectable') ? 's' : '-') + (r.classList.contains('selected') ? '*' : '')));

  test('a click toggles a live row; one row at a time; a row that is not live is never selected', async () => {
    const h = await openPanel(three());
    assert.deepEqual(await selected(h), ['s', 's', '-']);
    await h.page.click('.row >> nth=0', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s*', 's', '-']);
    await h.page.click('.row >> nth=1', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s', 's*', '-']);
    await h.page.click('.row >> nth=2', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s', 's*', '-']);
    await h.page.click('.row >> nth=1 >> .chips');
    assert.deepEqual(await selected(h), ['s', 's*', '-'], 'a click on the chips does not toggle');
    await h.page.click('.row >> nth=1', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s', 's', '-']);
  });

  test('the selected row cannot be closed while its composer is busy; another row can be opened', async () => {
    const h = await openPanel(three());
    await h.page.click('.row >> nth=0', { position: { x: 120, y: 8 } });
    await h.eval(() => textStatus.set('text:a', { phase: 'sending', error: '' }));
    await h.page.click('.row >> nth=0', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s*', 's', '-']);
    await h.eval(() => {
      textStatus.delete('text:a');
      modeStatus.set('a', { phase: 'sending', mode: 'plan', error: '' });
    });
    await h.page.click('.row >> nth=0', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s*', 's', '-']);
    await h.page.click('.row >> nth=1', { position: { x: 120, y: 8 } });
    assert.deepEqual(await selected(h), ['s', 's*', '-']);
  });

  test('snapshots prune the per-session tables', async () => {
    const q = { question: 'Go?', header: 'h', options: ['yes', 'no'], multiSelect: false };
    const h = await openPanel(withSessions([
      session({ id: 'a', pendingQuestion: q, children: [session({ id: 'kid', pendingQuestion: q })] }),
      session({ id: 'b' }),
    ]));
    await h.eval((question) => {
      selectedId = 'b';
      const identity = questionIdentity(question);
      questionStatus.set('a', { phase: 'error', optionIndex: 1, identity, error: 'x' });
      questionStatus.set('kid', { phase: 'sent', optionIndex: 0, identity, error: '' });
      questionStatus.set('b', { phase: 'sent', optionIndex: 0, identity, error: '' });
      questionStatus.set('gone', { phase: 'sending', optionIndex: 0, identity, error: '' });
      modeConfirmed.set('a', { mode: 'plan', grace: 1 });
      modeConfirmed.set('b', { mode: 'auto', grace: 1 });
      modeStatus.set('a', { phase: 'error', mode: 'auto', error: 'no' });
      modeStatus.set('b', { phase: 'error', mode: 'auto', error: 'no' });
      modeStatus.set('gone', { phase: 'sending', mode: 'auto', error: '' });
    }, q);
    await h.emit('state', withSessions([session({ id: 'a', pendingQuestion: q, children: [session({ id: 'kid', pendingQuestion: q })] })]));
    const got = await h.eval(() => ({
      selected: selectedId,
      questions: [...questionStatus.keys()].sort(),
      confirmed: [...modeConfirmed.keys()],
      modes: [...modeStatus.keys()].sort(),
    }));
    assert.deepEqual(got, { selected: null, questions: ['a', 'gone', 'kid'], confirmed: ['a'], modes: ['a', 'gone'] });
    await h.emit('state', withSessions([session({ id: 'a', pendingQuestion: { ...q, question: 'Now?' } })]));
    assert.deepEqual(await h.eval(() => [...questionStatus.keys()]), ['gone'], 'only a send in flight outlives its question');
  });
});

describe('rebuilds and clicks', () => {
  const titles = (h) => h.eval(() => [...document.querySelectorAll('#panel-list > .row .title')].map((t) => t.textContent));

  test('a rebuild never lands between the press and the release of a click on a row', async () => {
    const h = await openPanel(withSessions([session({ id: 'a', title: 'A' }), session({ id: 'b', title: 'B' })]));
    const box = await h.page.locator('.row >> nth=1').boundingBox();
    await h.page.mouse.move(box.x + 120, box.y + 8);
    await h.page.mouse.down();
    await h.emit('state', withSessions([session({ id: 'a', title: 'A' }), session({ id: 'b', title: 'B2' })]));
    await h.run(5);
    assert.deepEqual(await titles(h), ['A', 'B'], 'no rebuild while the button is down');
    await h.page.mouse.up();
    await h.run(5);
    assert.deepEqual(await titles(h), ['A', 'B2']);
    assert.equal(await h.eval(() => selectedId), 'b', 'the click reached the row');
  });

  test('a snapshot between the press and the release of a click waits for the release', async () => {
    const q = { question: 'Which way?', header: 'Route', options: ['left', 'right'], multiSelect: false };
    const asked = [];
    const h = await open({
      answers: {
        get_state: () => withSessions([session({ id: 'a', title: 'A', pendingQuestion: q })]),
        answer_question: (args) => {
          asked.push(args.optionIndex);
          return new Promise(() => {});
        },
      },
    });
    await h.page.click('#pill');
    await h.ready();
    const box = await h.page.locator('.q-option >> nth=1').boundingBox();
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await h.page.mouse.down();
    await h.emit('state', withSessions([session({ id: 'a', title: 'A2', pendingQuestion: q })]));
    assert.deepEqual(await titles(h), ['A'], 'no rebuild while the button is down');
    await h.page.mouse.up();
    await h.run(5);
    assert.deepEqual(asked, [1], 'the click reached the option it was pressed on');
    await h.pointerAway();
    assert.deepEqual(await titles(h), ['A2'], 'the snapshot is shown once the click is delivered');
  });

  test('clicking the selected row closes it while its field has the focus and snapshots keep coming', async () => {
    const h = await openPanel(withSessions([session({ id: 'a', title: 'A' })]));
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.run(1);
    assert.equal(await h.eval(() => document.activeElement.dataset.inputKey), 'text:a');
    await h.emit('state', withSessions([session({ id: 'a', title: 'A' })]));
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    assert.equal(await h.eval(() => [selectedId, pendingRender, document.querySelector('.row').className].join()), ',false,row selectable');
  });
});

describe('snapshots that change little', () => {
  // Every change to the document from here on, counted by kind.
  const watchDocument = (h) => h.eval(() => {
    window.__changes = [];
    new MutationObserver((records) => {
      for (const r of records) window.__changes.push(r.type + ' ' + (r.target.id || r.target.className || r.target.nodeName));
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const changes = async (h) => {
    await h.settle();
    return h.eval(() => window.__changes.splice(0));
  };
  const rows = (ago) => withSessions([
    session({ id: 'a', title: 'A', agoSecs: ago }),
    session({ id: 'b', title: 'B', agoSecs: ago + 20, anyBusy: true, currentTool: { name: 'Bash', detail: 'make' } }),
    session({ id: 'c', title: 'C', agoSecs: ago + 100, awaitingInput: true, kind: 'codex' }),
  ], { battery: { percent: 64, charging: false } });

  test('a snapshot whose rows show the same changes nothing in the page, open or shut', async () => {
    const h = await openPanel(rows(3));
    await h.run(1000);
    await watchDocument(h);
    // The ages move on by the second, but the rows show them by the minute.
    for (const ago of [6, 9, 12]) {
      await h.emit('state', rows(ago));
      await h.run(3000);
    }
    assert.deepEqual(await changes(h), [], 'open');
    await h.eval(() => collapse());
    await h.run(600);
    // The shut window's resize reaches the page late on a busy machine, and it reshapes the bar.
    await h.shrunk();
    await changes(h);
    for (const ago of [15, 18]) {
      await h.emit('state', rows(ago));
      await h.run(3000);
    }
    assert.deepEqual(await changes(h), [], 'shut');
  });

  test('only the row that shows something new is renewed; the others stay the same elements', async () => {
    const h = await openPanel(rows(3));
    await h.run(1000);
    await h.eval(() => {
      for (const r of document.querySelectorAll('#panel-list > .row')) r.marked = r.dataset.sessionId;
    });
    const next = rows(3);
    next.sessions[1].snippet = 'a new line from the agent';
    await h.emit('state', next);
    await h.run(1000);
    assert.deepEqual(await h.eval(() => [...document.querySelectorAll('#panel-list > .row')].map((r) => r.marked || 'new')),
      ['a', 'new', 'c']);
    assert.equal(await h.eval(() => document.querySelectorAll('#panel-list > .row')[1].querySelector('.snippet').textContent),
      'a new line from the agent');
    // The pair of stats controls stays in the one stats row, which was not renewed either.
    assert.equal(await h.eval(() => $('stats-controls').parentNode.className), 'stats-row');
  });
});
