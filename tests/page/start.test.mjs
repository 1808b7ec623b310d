// Start order, the bridge, the "foreground" event and the built-in mock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, DEFAULT_CONFIG } from './harness.mjs';

const open = usePages();

describe('start order', () => {
  test('get_state is asked only after get_config has answered, with the listeners already in place', async () => {
    let release;
    const gate = new Promise((r) => {
      release = r;
    });
    let h = null;
    let configAtGetState = null;
    const h0 = await open({
      answers: {
        get_config: () => gate.then(() => ({ ...DEFAULT_CONFIG, name: 'Grace', theme: 'light' })),
        get_state: async () => {
          configAtGetState = await h.eval(() => ({ name: config.name, theme: document.documentElement.dataset.theme }));
          return { ...EMPTY_STATE, sessions: [session({ anyBusy: true, isBusy: true })] };
        },
      },
    });
    h = h0;
    await h.settle();
    const early = await h.log();
    assert.deepEqual(early.slice(0, 3), [
      { what: 'invoke', cmd: 'get_config', args: {} },
      { what: 'listen', event: 'state' },
      { what: 'listen', event: 'foreground' },
    ]);
    assert.equal((await h.calls('get_state')).length, 0, 'no get_state while get_config is unanswered');

    // A snapshot that arrives first is shown with the default settings.
    await h.emit('state', { ...EMPTY_STATE, sessions: [session(), session({ id: 's2' })] });
    assert.equal(await h.eval(() => $('session-count').textContent), '2 sessions');
    assert.equal(await h.eval(() => config.name), '');

    release();
    await h.settle();
    const log = await h.log();
    const iConfig = log.findIndex((e) => e.cmd === 'get_config');
    const iState = log.findIndex((e) => e.cmd === 'get_state');
    assert.ok(iState > iConfig);
    assert.equal(log.filter((e) => e.cmd === 'get_state').length, 1, 'asked once; the page never polls');
    assert.deepEqual(configAtGetState, { name: 'Grace', theme: 'light' }, 'the settings were applied before');
    assert.equal(await h.eval(() => $('status').textContent), 'Working\u2026');
  });

  test('a get_config that never answers is given up after 60 s, and the state is asked for all the same', async () => {
    const h = await open({ answers: { get_config: () => new Promise(() => {}) } });
    // The page started while the clock still ran (the harness pauses it later), so the call's minute is
    // counted from a moment a little before the pause.
    assert.equal((await h.calls('get_state')).length, 0);
    await h.run(60_000);
    await h.settle();
    assert.equal((await h.calls('get_state')).length, 1);
    assert.ok(h.logs.some((l) => l.startsWith('invoke get_config failed:') && l.includes('no answer to this within 60 seconds')));
  });

  test('a failed get_config is logged, leaves the defaults and still leads to get_state', async () => {
    const h = await open({
      answers: {
        get_config: () => {
          throw new Error('settings unreadable');
        },
      },
    });
    await h.settle();
    assert.equal((await h.calls('get_state')).length, 1);
    assert.ok(h.logs.some((l) => l.startsWith('invoke get_config failed:') && l.includes('settings unreadable')), h.logs.join('\n'));
    assert.equal(await h.eval(() => JSON.stringify(config)), JSON.stringify({
      name: '', voiceUri: '', style: 'standard', muted: false, theme: 'system', petAlways: false, remindMins: 5,
      coverApps: [],
    }));
  });

  test('the strict bridge hands the rejection text to its caller; the logging one resolves with nothing', async () => {
    const h = await open({
      answers: {
        answer_question: () => {
          throw 'no live terminal window for this session';
        },
        choose_pet: () => {
          throw 'the pet file could not be written';
        },
      },
    });
    await h.settle();
    const strict = await h.eval(() => invokeStrict('answer_question', { id: 'x', optionIndex: 1 }).then(
      () => 'resolved', (err) => 'rejected: ' + err));
    assert.equal(strict, 'rejected: no live terminal window for this session');
    const lenient = await h.eval(() => invoke('choose_pet', { id: 'rocky' }).then((v) => 'resolved ' + v));
    assert.equal(lenient, 'resolved undefined');
    assert.ok(h.logs.some((l) => l.startsWith('invoke choose_pet failed:')));
  });
});

describe('foreground event', () => {
  test('a malformed payload changes nothing and sends no set_cover', async () => {
    const h = await open();
    await h.settle();
    await h.clearLog();
    for (const payload of [null, 'chrome.exe', {}, { exe: 7, label: 'x' }, { label: 'Only a label' }]) {
      await h.emit('foreground', payload);
    }
    assert.deepEqual(await h.log(), []);
    assert.equal(await h.eval(() => lastForeground), null);
  });

  test('the executable is stored lower-cased, the label falls back to it, and the cover decision is sent', async () => {
    const h = await open();
    await h.settle();
    await h.clearLog();
    await h.emit('foreground', { exe: 'Chrome.EXE' });
    assert.deepEqual(await h.eval(() => lastForeground), { exe: 'chrome.exe', label: 'chrome.exe' });
    await h.emit('foreground', { exe: 'Code.exe', label: 'Visual Studio Code' });
    assert.deepEqual(await h.eval(() => lastForeground), { exe: 'code.exe', label: 'Visual Studio Code' });
    assert.deepEqual(await h.calls('set_cover'), [
      { exe: 'chrome.exe', interacting: false },
      { exe: 'code.exe', interacting: false },
    ]);
  });

  test('an application without a name in front ends the last one, and the cover decision names none', async () => {
    const h = await open();
    await h.settle();
    await h.emit('foreground', { exe: 'Firefox.exe', label: 'Firefox' });
    await h.clearLog();
    await h.emit('foreground', { exe: '', label: '' });
    assert.equal(await h.eval(() => lastForeground), null);
    assert.deepEqual(await h.calls('set_cover'), [{ exe: '', interacting: false }]);
  });
});

describe('built-in mock', () => {
  test('without a shell object the page starts on the mock and shows its sample sessions', async () => {
    const h = await open({ bridge: false });
    await h.settle();
    const start = await h.eval(() => ({
      mock: document.body.classList.contains('mock'),
      selected: selectedId,
      foreground: lastForeground,
      kinds: state.sessions.map((s) => [s.id, s.kind, s.anyLive, s.anyBusy, s.awaitingInput]),
      count: $('session-count').textContent,
      status: $('status').textContent,
      battery: $('battery').getAttribute('aria-label'),
      config: config,
    }));
    assert.equal(start.mock, true);
    assert.equal(start.selected, 'mock-claude');
    assert.deepEqual(start.foreground, { exe: 'chrome.exe', label: 'Google Chrome' });
    assert.deepEqual(start.kinds, [
      ['mock-claude', 'claude', true, true, false],
      ['mock-codex', 'codex', true, false, true],
      ['mock-opencode', 'opencode', true, true, false],
    ]);
    assert.equal(start.count, '3 sessions');
    assert.equal(start.status, 'Working\u2026');
    assert.equal(start.battery, 'Battery 82 percent, charging');
    assert.equal(start.config.petAlways, true);
    assert.equal(start.config.remindMins, 5, 'the absent key takes its default');

    // With no name yet, the first run opened the panel with the name prompt; a shut panel keeps no rows.
    if (!(await h.eval(() => uiExpanded))) await h.page.click('#pill');
    await h.run(700);
    const rows = await h.eval(() => [...document.querySelectorAll('#panel-list > .row')].map((r) => ({
      id: r.dataset.sessionId, selected: r.classList.contains('selected'),
    })));
    assert.deepEqual(rows, [
      { id: 'mock-claude', selected: true },
      { id: 'mock-codex', selected: false },
      { id: 'mock-opencode', selected: false },
    ]);
    assert.ok(h.logs.some((l) => l.startsWith('mock invoke: set_expanded')), 'other commands are logged');
  });

  test('the sample sessions carry what the controls need: questions, modes, notes and a nickname', async () => {
    const h = await open({ bridge: false });
    await h.settle();
    const s = await h.eval(() => state);
    const [claude, codex, opencode] = s.sessions;
    assert.equal(s.claude, 'running');
    assert.equal(s.codex, 'inactive');
    assert.equal(s.opencode, 'running');
    assert.equal(s.pet, 'fireball');
    assert.deepEqual(Object.keys(s.stats), ['h5Pct', 'h5Active', 'h24Pct', 'h24Active', 'd7Pct', 'd7Active']);
    assert.equal(claude.mode, 'plan');
    assert.ok(claude.modeNote.length > 0);
    assert.equal(claude.pendingQuestion.options.length, 3);
    assert.equal(claude.children.length, 2);
    const multi = claude.children.find((c) => c.pendingQuestion);
    assert.equal(multi.pendingQuestion.multiSelect, true);
    assert.equal(multi.pendingQuestion.options.length, 6);
    assert.equal(codex.mode, '');
    assert.ok(codex.says.length > 0);
    assert.ok(codex.reachableModes.includes('auto'), 'the scripted set_mode rejection is reachable');
    assert.equal(opencode.isBusy, true);
    assert.equal(typeof opencode.nickname, 'string');
  });

  test('the mock answers on its script: delays and the two rejections', async () => {
    const h = await open({ bridge: false });
    await h.settle();
    await h.eval(() => {
      window.results = {};
      const track = (name, p) => p.then((v) => {
        window.results[name] = ['resolved', v];
      }, (e) => {
        window.results[name] = ['rejected', e];
      });
      track('modeAuto', invokeStrict('set_mode', { id: 'mock-codex', mode: 'auto' }));
      track('modePlan', invokeStrict('set_mode', { id: 'mock-codex', mode: 'plan' }));
      track('text', invokeStrict('send_text', { id: 'mock-codex', text: 'go on' }));
      track('answer2', invokeStrict('answer_question', { id: 'mock-claude', optionIndex: 2 }));
      track('answer1', invokeStrict('answer_question', { id: 'mock-claude', optionIndex: 1 }));
    });
    const results = () => h.eval(() => window.results);
    await h.run(399);
    assert.deepEqual(await results(), {});
    await h.run(1);
    assert.deepEqual(await results(), {
      modeAuto: ['rejected', 'could not read the current mode of that session'],
      modePlan: ['resolved', null],
    });
    await h.run(99);
    assert.equal((await results()).text, undefined);
    await h.run(1);
    assert.deepEqual((await results()).text, ['resolved', null]);
    await h.run(200);
    assert.deepEqual((await results()).answer2, ['rejected', 'no live terminal window for this session']);
    assert.deepEqual((await results()).answer1, ['resolved', null]);
  });
});
