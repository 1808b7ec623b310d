// The three ways the page acts on a session: answering its question, sending it a line, switching its
// permission mode. Each call is held open by the test, so the phases in between can be looked at.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, held, openPanelWith } from './harness.mjs';
import { installSpeechEngine } from './speech-engine.mjs';

const open = usePages();

const withSessions = (sessions) => ({ ...EMPTY_STATE, sessions });
const ID = (name) => session({ id: name }).id;

const openPanel = (snapshot, answers) => openPanelWith(open, snapshot, answers);

const Q = { question: 'Which way?', header: 'Route', options: ['left', 'right', 'back'], multiSelect: false };

const questionView = (h, nth = 0) => h.eval((n) => {
  const q = document.querySelectorAll('.question')[n];
  if (!q) return null;
  return {
    cls: q.className,
    tag: q.querySelector('.q-tag').textContent,
    text: q.querySelector('.q-text').textContent,
    options: [...q.querySelectorAll('.q-option')].map((b) => b.textContent + (b.disabled ? ' [off]' : '')),
    error: q.querySelector('.q-error') ? q.querySelector('.q-error').textContent : null,
    typed: q.querySelector('.reply-row.q-type .reply-btn, .text-send.q-type .text-input') ?
      (q.querySelector('.reply-btn') ? 'button ' + q.querySelector('.reply-btn').textContent : 'field') : null,
  };
}, nth);

const fieldView = (h, key) => h.eval((k) => {
  const input = [...document.querySelectorAll('#panel-list input')].find((i) => i.dataset.inputKey === k);
  if (!input) return null;
  const box = input.closest('.text-send');
  return {
    value: input.value,
    placeholder: input.placeholder,
    readOnly: input.readOnly,
    disabled: input.disabled,
    sending: input.classList.contains('sending'),
    button: box.querySelector('.send-btn').textContent + (box.querySelector('.send-btn').disabled ? ' [off]' : ''),
    error: box.querySelector('.text-error') ? box.querySelector('.text-error').textContent : null,
    focused: document.activeElement === input,
  };
}, key);

describe('question block', () => {
  test('an answer in flight survives snapshots; once sent it stays locked until the question leaves', async () => {
    const a = held();
    const snap = withSessions([session({ id: 'a', pendingQuestion: Q })]);
    const h = await openPanel(snap, { answer_question: a.answer });
    assert.deepEqual(await questionView(h), {
      cls: 'question', tag: 'Route', text: 'Which way?', options: ['left', 'right', 'back'], error: null,
      typed: 'button Type your own answer',
    });
    await h.page.click('.q-option >> nth=1');
    assert.deepEqual(a.calls.map((c) => c.args), [{ id: ID('a'), optionIndex: 1, option: 'right', question: 'Which way?' }]);
    const sending = { cls: 'question', tag: 'Route', text: 'Which way?', options: ['left [off]', 'sending... [off]', 'back [off]'], error: null, typed: null };
    assert.deepEqual(await questionView(h), sending);
    await h.emit('state', snap);
    assert.deepEqual(await questionView(h), sending, 'a snapshot keeps the answer in flight');
    await h.page.click('.q-option >> nth=0', { force: true });
    assert.equal(a.calls.length, 1, 'no second answer while one is in flight');
    await h.pointerAway();

    a.calls[0].resolve(null);
    await h.settle();
    const sent = { ...sending, cls: 'question sent', options: ['left [off]', 'right [off]', 'back [off]'] };
    assert.deepEqual(await questionView(h), sent);
    await h.emit('state', snap);
    assert.deepEqual(await questionView(h), sent, 'the same question in a later snapshot stays locked');
    await h.emit('state', withSessions([session({ id: 'a' })]));
    assert.equal(await questionView(h), null);
    await h.emit('state', snap);
    assert.equal((await questionView(h)).cls, 'question', 'a question asked again is open again');
  });

  test('a failed answer shows the message under the options and enables them; another choice sends again', async () => {
    const a = held();
    const h = await openPanel(withSessions([session({ id: 'a', pendingQuestion: Q })]), { answer_question: a.answer });
    await h.page.click('.q-option >> nth=2');
    a.calls[0].reject('no live terminal window for this session');
    await h.settle();
    const view = await questionView(h);
    assert.deepEqual(view.options, ['left', 'right', 'back']);
    assert.equal(view.error, 'no live terminal window for this session');
    await h.page.click('.q-option >> nth=0');
    assert.deepEqual(a.calls.map((c) => c.args.optionIndex), [2, 0]);
    assert.equal((await questionView(h)).error, null, 'the new send replaces the error');
  });

  test('an answer names the option and the question it was shown with, and a refusal for a changed question shows', async () => {
    const a = held();
    const first = { question: 'Keep the branch?', header: 'Git', options: ['Yes', 'No', 'Maybe'], multiSelect: false };
    const next = { question: 'Delete the branch?', header: 'Git', options: ['Delete the branch', 'Keep it'], multiSelect: false };
    const h = await openPanel(withSessions([session({ id: 'a', pendingQuestion: first })]), { answer_question: a.answer });
    // The new question arrives between the press on "No" and its release: the click lands on what was shown.
    const box = await h.page.locator('.q-option >> nth=1').boundingBox();
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await h.page.mouse.down();
    await h.emit('state', withSessions([session({ id: 'a', pendingQuestion: next })]));
    await h.page.mouse.up();
    await h.run(1);
    assert.deepEqual(a.calls.map((c) => c.args), [{ id: ID('a'), optionIndex: 1, option: 'No', question: 'Keep the branch?' }]);
    assert.deepEqual((await questionView(h)).options, ['Delete the branch [off]', 'Keep it [off]'],
      'the new question is shown, held while its session has an answer in flight');

    a.calls[0].reject('the question has changed: look at it again');
    await h.settle();
    const view = await questionView(h);
    assert.deepEqual([view.text, view.options, view.error],
      ['Delete the branch?', ['Delete the branch', 'Keep it'], 'the question has changed: look at it again']);
  });

  test('the "sent" lock belongs to its question: a follow-up question on the same session can be answered', async () => {
    const a = held();
    const follow = { question: 'And the tests?', header: 'Route', options: ['run', 'skip'], multiSelect: false };
    const h = await openPanel(withSessions([session({ id: 'a', pendingQuestion: Q })]), { answer_question: a.answer });
    await h.page.click('.q-option >> nth=0');
    a.calls[0].resolve(null);
    await h.settle();
    assert.equal((await questionView(h)).cls, 'question sent');
    // The follow-up comes while the first answer's "sent" is still shown.
    await h.pointerAway();
    await h.emit('state', withSessions([session({ id: 'a', pendingQuestion: follow })]));
    assert.deepEqual(await questionView(h), {
      cls: 'question', tag: 'Route', text: 'And the tests?', options: ['run', 'skip'], error: null, typed: 'button Type your own answer',
    });
    await h.steady();
    await h.page.click('.q-option >> nth=1');
    assert.deepEqual(a.calls.map((c) => c.args.option), ['left', 'skip']);
  });

  test('tag, the multi mark, and the typed answer beside an open composer', async () => {
    const multi = { question: 'Which?', header: '', options: ['x', 'y'], multiSelect: true };
    const h = await openPanel(withSessions([session({ id: 'a', pendingQuestion: multi })]));
    assert.equal((await questionView(h)).tag, 'question (multi)');
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    assert.equal((await questionView(h)).typed, null, 'the composer takes the typed answer\'s place');
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.steady();
    await h.page.click('.q-type .reply-btn');
    await h.run(1);
    assert.equal((await fieldView(h, 'qtext:' + ID('a'))).focused, true);
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    assert.equal((await questionView(h)).typed, 'field', 'a typed answer under way stays beside the composer');
    assert.equal(await h.eval(() => selectedId !== null), true);
  });

  test('a slow typed answer cannot be overtaken by a click on an option', async () => {
    const t = held();
    const a = held();
    const h = await openPanel(withSessions([session({ id: 'a', pendingQuestion: Q })]), { send_text: t.answer, answer_question: a.answer });
    await h.page.click('.q-type .reply-btn');
    await h.run(1);
    await h.page.keyboard.type('  down  ');
    await h.page.keyboard.press('Enter');
    assert.deepEqual(t.calls.map((c) => c.args), [{ id: ID('a'), text: 'down' }]);
    assert.deepEqual((await questionView(h)).options, ['left [off]', 'right [off]', 'back [off]']);
    t.calls[0].reject('the terminal went away');
    await h.settle();
    assert.deepEqual((await questionView(h)).options, ['left', 'right', 'back']);
    assert.equal((await fieldView(h, 'qtext:' + ID('a'))).error, 'the terminal went away');
  });
});

describe('attending', () => {
  test('an answer or a sent line stops the announcement of that question at once; a mode change does not', async () => {
    const t = held();
    const a = held();
    const snap = withSessions([session({ id: 'a', pendingQuestion: Q, mode: 'default', reachableModes: ['default', 'plan'] })]);
    const h = await open({ init: installSpeechEngine, initArg: {}, answers: { get_state: () => EMPTY_STATE, send_text: t.answer, answer_question: a.answer } });
    await h.page.click('#pill');
    await h.run(600);
    const speaking = () => h.eval(() => voiceState);
    await h.emit('state', snap);
    assert.equal(await speaking(), 'speaking', 'the question is being announced');
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.steady();
    await h.page.click('.mode-btn >> nth=2');
    assert.equal(await speaking(), 'speaking', 'a mode change answers nothing');
    await h.page.click('.q-option >> nth=0');
    assert.equal(await speaking(), null, 'stopped before the slow call has settled');
    assert.equal(a.calls.length, 1);

    const other = { ...Q, question: 'Which door?' };
    await h.emit('state', withSessions([...snap.sessions, session({ id: 'b', pendingQuestion: other })]));
    assert.equal(await speaking(), 'speaking', 'the second question is being announced');
    await h.readyToPress('.question >> nth=1 >> .q-type .reply-btn');
    await h.page.click('.question >> nth=1 >> .q-type .reply-btn');
    await h.run(1);
    await h.page.keyboard.type('the red one');
    await h.page.keyboard.press('Enter');
    assert.equal(await speaking(), null, 'a typed answer stops it too');
    assert.deepEqual(t.calls.map((c) => c.args), [{ id: ID('b'), text: 'the red one' }]);
  });
});

describe('text fields', () => {
  const waiting = () => withSessions([session({ id: 'w', awaitingInput: true })]);
  const key = 'text:' + ID('w');

  test('send phases: in flight read-only and focused, then "sent" for 1500 ms, then the Reply button again', async () => {
    const t = held();
    const h = await openPanel(waiting(), { send_text: t.answer });
    assert.equal(await h.eval(() => document.querySelector('.reply-row .reply-btn').textContent), 'Reply');
    await h.page.click('.reply-btn');
    await h.run(1);
    const f = await fieldView(h, key);
    assert.deepEqual([f.placeholder, f.focused, f.button], ['Type a reply', true, 'send']);

    await h.page.keyboard.type('   ');
    await h.page.keyboard.press('Enter');
    assert.equal(t.calls.length, 0, 'blanks send nothing');
    await h.page.keyboard.type(' ship it ');
    await h.page.keyboard.press('Enter');
    assert.deepEqual(t.calls.map((c) => c.args), [{ id: ID('w'), text: 'ship it' }]);
    assert.deepEqual(await fieldView(h, key), {
      value: '    ship it ', placeholder: 'Type a reply', readOnly: true, disabled: false, sending: true,
      button: 'sending [off]', error: null, focused: true,
    });
    await h.emit('state', waiting());
    await h.page.keyboard.press('Enter');
    assert.equal(t.calls.length, 1, 'nothing while this key is sending');

    t.calls[0].resolve(null);
    await h.settle();
    assert.deepEqual(await fieldView(h, key), {
      value: '', placeholder: 'sent', readOnly: true, disabled: false, sending: false, button: 'sent [off]', error: null,
      focused: true,
    });
    assert.equal(await h.eval((k) => drafts.has(k), key), false);
    await h.run(1490);
    assert.equal((await fieldView(h, key)).button, 'sent [off]');
    await h.run(20);
    assert.equal(await fieldView(h, key), null);
    assert.equal(await h.eval(() => document.querySelector('.reply-btn').textContent), 'Reply');
  });

  test('a failed send shows its message under the field, gives the focus back and allows a new send', async () => {
    const t = held();
    const h = await openPanel(waiting(), { send_text: t.answer });
    await h.page.click('.reply-btn');
    await h.run(1);
    await h.page.keyboard.type('hello');
    await h.steady();
    await h.page.click('.send-btn');
    t.calls[0].reject('could not focus the terminal window');
    await h.settle();
    assert.deepEqual(await fieldView(h, key), {
      value: 'hello', placeholder: 'Type a reply', readOnly: false, disabled: false, sending: false, button: 'send',
      error: 'could not focus the terminal window', focused: true,
    });
    await h.page.keyboard.press('Enter');
    assert.equal(t.calls.length, 2);
    assert.equal((await fieldView(h, key)).error, null);
  });

  test('Escape: text is cleared, then the field folds back; never during a send; the panel stays open', async () => {
    const t = held();
    const h = await openPanel(waiting(), { send_text: t.answer });
    await h.page.click('.reply-btn');
    await h.run(1);
    await h.page.keyboard.type('draft');
    await h.page.keyboard.press('Escape');
    assert.deepEqual([(await fieldView(h, key)).value, await h.eval((k) => drafts.has(k), key)], ['', false]);
    await h.page.keyboard.press('Escape');
    assert.equal(await fieldView(h, key), null, 'the second Escape folds the field back to its button');
    assert.equal(await h.eval(() => uiExpanded), true, 'the panel stays open');

    await h.steady();
    await h.page.click('.reply-btn');
    await h.run(1);
    await h.page.keyboard.type('keep me');
    await h.page.keyboard.press('Enter');
    await h.page.keyboard.press('Escape');
    await h.page.keyboard.press('Escape');
    assert.equal((await fieldView(h, key)).value, 'keep me', 'Escape during a send leaves the text');
    t.calls[0].reject('typing failed');
    await h.settle();
    const f = await fieldView(h, key);
    assert.deepEqual([f.value, f.error], ['keep me', 'typing failed'], 'the failed send still has its text');
  });

  test('the composer: its field stays on Escape, and its draft survives closing and reopening the row', async () => {
    const h = await openPanel(withSessions([session({ id: 'a' })]));
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.run(1);
    const ckey = 'text:' + ID('a');
    assert.equal((await fieldView(h, ckey)).placeholder, 'Type a prompt');
    assert.equal((await fieldView(h, ckey)).focused, true);
    await h.page.keyboard.press('Escape');
    assert.notEqual(await fieldView(h, ckey), null, 'the composer\'s field stays');
    await h.page.click('.composer .text-input');
    await h.page.keyboard.type('half');
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    assert.equal((await fieldView(h, ckey)).value, 'half');
  });
});

describe('mode row', () => {
  const modes = (h) => h.eval(() => {
    const c = document.querySelector('.composer');
    const note = c.querySelector('.mode-note');
    if (note) return { note: note.textContent };
    return [...c.querySelectorAll('.mode-btn')].map((b) => [b.textContent, [...b.classList].filter((x) => x !== 'mode-btn').join(' '),
      b.disabled ? 'off' : 'on', b.title].join('|'));
  });
  const ALL = ['default', 'acceptEdits', 'plan', 'auto'];
  const unreach = 'This transition cannot be driven from outside Claude Code. Change it in the terminal with Shift+Tab.';
  const unknown = 'The current mode of this session could not be determined, so it cannot be changed from here.';

  test('buttons, marks, titles and notes from the reported mode and reachable modes', async () => {
    const cases = [
      [{ mode: 'accept_edits', reachableModes: ALL }, ['Default||on|', 'Accept Edits|current|off|', 'Plan||on|', 'Auto||on|']],
      [{ mode: 'plan', reachableModes: [], modeNote: 'busy right now' }, { note: 'busy right now' }],
      [{ mode: 'plan', reachableModes: [] }, { note: 'Plan mode. It has to be changed from the terminal with Shift+Tab.' }],
      [{ mode: 'bypassPermissions', reachableModes: [] }, { note: 'bypasspermissions mode. It has to be changed from the terminal with Shift+Tab.' }],
      [{ mode: '', reachableModes: [] }, ['Default|muted|off|' + unknown, 'Accept Edits|muted|off|' + unknown, 'Plan|muted|off|' + unknown, 'Auto|muted|off|' + unknown]],
      [{ mode: '', reachableModes: [], modeNote: 'read it yourself' }, ['Default|muted|off|read it yourself', 'Accept Edits|muted|off|read it yourself', 'Plan|muted|off|read it yourself', 'Auto|muted|off|read it yourself']],
      [{ mode: 'default', reachableModes: ['Accept Edits'] }, ['Default|current|off|', 'Accept Edits||on|', 'Plan|muted|off|' + unreach, 'Auto|muted|off|' + unreach]],
      [{ mode: '', reachableModes: ['plan'] }, ['Default|muted|off|' + unknown, 'Accept Edits|muted|off|' + unknown, 'Plan||on|', 'Auto|muted|off|' + unknown]],
    ];
    const h = await openPanel(withSessions([session({ id: 'a' })]));
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.pointerAway();
    for (const [fields, want] of cases) {
      await h.emit('state', withSessions([session({ id: 'a', ...fields })]));
      await h.eval(() => document.activeElement.blur());
      await h.run(1);
      assert.deepEqual(await modes(h), want, JSON.stringify(fields));
    }
  });

  test('a change in flight disables every button; success marks it current at once, failure shows the message', async () => {
    const m = held();
    const snap = withSessions([session({ id: 'a', mode: 'default', reachableModes: ALL })]);
    const h = await openPanel(snap, { set_mode: m.answer });
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.steady();
    await h.page.click('.mode-btn >> nth=3');
    assert.deepEqual(m.calls.map((c) => c.args), [{ id: ID('a'), mode: 'auto' }]);
    assert.deepEqual(await modes(h), ['Default|current|off|', 'Accept Edits||off|', 'Plan||off|', '...|pending|off|']);
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    assert.equal(await h.eval(() => selectedId !== null), true, 'the row cannot be closed during a change');
    m.calls[0].resolve(null);
    await h.settle();
    assert.deepEqual(await modes(h), ['Default||on|', 'Accept Edits||on|', 'Plan||on|', 'Auto|current|off|'], 'before any snapshot says so');
    await h.pointerAway();
    await h.emit('state', snap);
    await h.eval(() => document.activeElement.blur());
    await h.run(1);
    assert.equal((await modes(h))[3], 'Auto|current|off|', 'the confirmed mode wins over a stale report');

    await h.page.click('.mode-btn >> nth=2');
    m.calls[1].reject('could not read the current mode of that session');
    await h.settle();
    assert.deepEqual(await modes(h), ['Default||on|', 'Accept Edits||on|', 'Plan||on|', 'Auto|current|off|']);
    assert.equal(await h.eval(() => document.querySelector('.mode-error').textContent), 'could not read the current mode of that session');
  });
});

describe('confirmed mode', () => {
  const current = (h) => h.eval(() => {
    const b = document.querySelector('.composer .mode-btn.current');
    return b ? b.textContent : null;
  });
  const snap = (mode) => withSessions([session({ id: 'a', mode, reachableModes: ['default', 'acceptEdits', 'plan', 'auto'] })]);

  test('a mode set from the notch lasts until a snapshot agrees; afterwards a switch in the terminal shows', async () => {
    // Each case: the modes the snapshots after a change to Plan report, and the mode marked after each.
    const cases = [
      [['plan', 'plan', 'default'], ['Plan', 'Plan', 'Default']],
      // The first snapshot may have been built just before the change took: it is let pass once.
      [['default', 'default'], ['Plan', 'Default']],
      [['default', 'acceptEdits'], ['Plan', 'Accept Edits']],
    ];
    for (const [reports, marked] of cases) {
      const h = await openPanel(snap('default'), { set_mode: () => null });
      await h.page.click('.row', { position: { x: 120, y: 8 } });
      await h.steady();
      await h.page.click('.mode-btn >> nth=2');
      await h.settle();
      await h.pointerAway();
      assert.equal(await current(h), 'Plan', 'shown at once');
      const seen = [];
      for (const mode of reports) {
        await h.emit('state', snap(mode));
        seen.push(await current(h));
      }
      assert.deepEqual(seen, marked, JSON.stringify(reports));
      await h.close();
    }
  });
});

describe('outside text', () => {
  test('row and control texts take their direction from their text: a right-to-left title shows its beginning', async () => {
    const arabic = '\u0645\u0631\u062d\u0628\u0627 ' + '\u0628\u0627\u0644\u0639\u0627\u0644\u0645 '.repeat(20);
    const q = { question: arabic, header: '\u05e9\u05d0\u05dc\u05d4', options: [arabic, 'ok'], multiSelect: false };
    const h = await openPanel(withSessions([session({ id: 'a', title: arabic, snippet: arabic, pendingQuestion: q })]));
    const got = await h.eval(() => {
      const firstCharShown = (node) => {
        const text = node.firstChild;
        const r = document.createRange();
        r.setStart(text, 0);
        r.setEnd(text, 1);
        const c = r.getBoundingClientRect();
        const b = node.getBoundingClientRect();
        return c.left >= b.left - 0.5 && c.right <= b.right + 0.5;
      };
      const pick = ['.row .title', '.row .snippet', '.q-text', '.q-option'];
      return pick.map((sel) => {
        const node = document.querySelector(sel);
        return [sel, node.dir, node.scrollWidth > node.clientWidth || node.scrollHeight > node.clientHeight, firstCharShown(node)].join(' ');
      });
    });
    assert.deepEqual(got, [
      '.row .title auto true true', '.row .snippet auto true true', '.q-text auto true true', '.q-option auto true true',
    ]);
  });

  test('labels, options, errors and notes from outside are text, never markup', async () => {
    const evil = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    const q = { question: evil, header: evil, options: [evil], multiSelect: false };
    const h = await openPanel(withSessions([session({ id: 'a', pendingQuestion: q, modeNote: evil, mode: 'plan' })]), {
      answer_question: () => {
        throw new Error(evil);
      },
    });
    await h.page.click('.q-option');
    await h.settle();
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    const got = await h.eval(() => ({
      markup: document.querySelectorAll('#panel-list img, #panel-list b').length,
      owned: window.__owned === 1,
      texts: ['.q-tag', '.q-text', '.q-option', '.q-error', '.mode-note'].map((s) => document.querySelector(s).textContent),
    }));
    assert.deepEqual(got, { markup: 0, owned: false, texts: [evil, evil, evil, evil, evil] });
  });
});

describe('calls to the native side', () => {
  test('every argument is sent as well-formed text: a lone half of an emoji becomes U+FFFD, a whole one stays', async () => {
    const t = held();
    const h = await openPanel(withSessions([session({ id: 'w', awaitingInput: true })]), { send_text: t.answer });
    await h.page.click('.reply-btn');
    await h.run(1);
    // A paste cut in the middle of an emoji: a high half alone, a low half alone, and a whole one.
    await h.eval(() => {
      const input = document.activeElement;
      input.value = 'cut \ud83d here, \ude00 there, whole \ud83d\ude00 end\ud83d';
      input.dispatchEvent(new Event('input'));
    });
    await h.page.keyboard.press('Enter');
    assert.deepEqual(t.calls.map((c) => c.args.text), ['cut \ufffd here, \ufffd there, whole \ud83d\ude00 end\ufffd']);

    await h.eval(() => {
      config.name = 'Ada \udc00';
      config.coverApps = [{ exe: 'a.exe', label: 'A \ud800' }];
      saveConfig();
    });
    const saved = (await h.calls('set_config')).at(-1);
    assert.deepEqual([saved.name, saved.coverApps], ['Ada \ufffd', [{ exe: 'a.exe', label: 'A \ufffd' }]]);
  });

  test('a call that never answers is given up after 60 s with a message, and each control is usable again', async () => {
    const a = held();
    const t = held();
    const m = held();
    const h = await openPanel(withSessions([
      session({ id: 'q', title: 'Q', pendingQuestion: Q }),
      session({ id: 'w', title: 'W', awaitingInput: true }),
      session({ id: 'm', title: 'M', mode: 'default', reachableModes: ['default', 'plan'] }),
    ]), { answer_question: a.answer, send_text: t.answer, set_mode: m.answer });
    // Everything is made ready first, so the three calls go out together: the composer (its field takes
    // the focus, which scrolls it into view), the reply field with its line, and each control left to
    // stand still where it ends up. The answer goes last, as its block shrinks when it goes out.
    await h.page.click('.row >> nth=2', { position: { x: 120, y: 8 } });
    await h.run(1);
    await h.readyToPress('.row >> nth=1 >> .reply-btn');
    await h.page.click('.row >> nth=1 >> .reply-btn');
    await h.run(1);
    await h.page.keyboard.type('go on');
    await h.readyToPress('.mode-btn >> nth=2');
    await h.readyToPress('.q-option >> nth=2');
    await h.page.click('.mode-btn >> nth=2');
    await h.page.focus('.row >> nth=1 >> .text-input');
    await h.page.keyboard.press('Enter');
    await h.page.click('.q-option >> nth=2');
    assert.deepEqual([a.calls.length, t.calls.length, m.calls.length], [1, 1, 1]);

    const view = () => h.eval(() => ({
      options: [...document.querySelectorAll('.q-option')].map((b) => b.textContent + (b.disabled ? ' [off]' : '')),
      qError: document.querySelector('.q-error') ? document.querySelector('.q-error').textContent : null,
      textError: document.querySelector('.text-error') ? document.querySelector('.text-error').textContent : null,
      send: document.querySelector('.text-send .send-btn').textContent,  // the reply field's, first in the list
      modes: [...document.querySelectorAll('.mode-btn')].map((b) => b.textContent + (b.disabled ? ' [off]' : '')),
      modeError: document.querySelector('.mode-error') ? document.querySelector('.mode-error').textContent : null,
    }));
    await h.run(59_990);
    const waiting = await view();
    assert.deepEqual([waiting.options[2], waiting.send, waiting.modes[2]], ['sending... [off]', 'sending', '... [off]']);

    await h.run(10);
    const gaveUp = 'Kavel got no answer to this within 60 seconds. It may still have been done: check the session before trying again.';
    assert.deepEqual(await view(), {
      options: ['left', 'right', 'back'], qError: gaveUp, textError: gaveUp, send: 'send',
      modes: ['Default [off]', 'Accept Edits [off]', 'Plan', 'Auto [off]'], modeError: gaveUp,
    });
    // A late answer changes nothing the user was told.
    a.calls[0].resolve(null);
    m.calls[0].resolve(null);
    await h.settle();
    assert.equal((await view()).qError, gaveUp);
    assert.equal((await view()).modes[0], 'Default [off]', 'the mode change was not taken as done');
    assert.ok(h.logs.includes('invoke answer_question answered after the page had given up on it'));
  });
});
