// The list moving under the user: a press on a control that has only just come to stand where it is,
// a snapshot arriving while the pointer is over the list, the field being typed in pushed past the
// shown rows, and a session whose terminal holds a prompt of its own.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, held, openPanelWith } from './harness.mjs';

const open = usePages();

const withSessions = (sessions) => ({ ...EMPTY_STATE, sessions });
const ID = (name) => session({ id: name }).id;
const openPanel = (snapshot, answers) => openPanelWith(open, snapshot, answers);

const KEEP = { question: 'Keep the branch?', header: 'Git', options: ['Keep it', 'Not now'], multiSelect: false };
const WIPE = { question: 'Clean up?', header: 'Disk', options: ['Leave it', 'Move it', 'Delete everything'], multiSelect: false };

// The middle of the nth element matching the selector, in window coordinates.
async function middleOf(h, selector, nth = 0) {
  const box = await h.page.locator(selector).nth(nth).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function pressAt(h, at) {
  await h.page.mouse.move(at.x, at.y);
  await h.page.mouse.down();
  await h.page.mouse.up();
  await h.settle();
}

const rowTitles = (h) => h.eval(() => [...document.querySelectorAll('#panel-list > .row .title')].map((t) => t.textContent));
const stillMs = (h) => h.eval(() => STILL_MS);
const holdMs = (h) => h.eval(() => POINTER_HOLD_MS);

describe('a press on a control that moved', () => {
  test('a question appearing above the aimed row moves another session\'s option under the pointer: no answer until it has stood still', async () => {
    const a = held();
    const before = withSessions([session({ id: 'a', title: 'A' }), session({ id: 'b', title: 'B', pendingQuestion: KEEP })]);
    const after = withSessions([session({ id: 'a', title: 'A', pendingQuestion: WIPE }), session({ id: 'b', title: 'B', pendingQuestion: KEEP })]);
    const h = await openPanel(before, { answer_question: a.answer });
    const aim = await middleOf(h, '.q-option');
    await h.page.mouse.move(aim.x, aim.y);
    // The snapshot comes between the move and the press; its rebuild waits for the pointer at most
    // so long, and then the other session's question stands where the user aimed.
    await h.emit('state', after);
    await h.run(await holdMs(h));
    assert.equal(await h.eval(([x, y]) => document.elementFromPoint(x, y).textContent, [aim.x, aim.y]), 'Delete everything');
    await pressAt(h, aim);
    assert.deepEqual(a.calls, [], 'nothing is answered');
    assert.deepEqual(await h.eval(() => [...document.querySelectorAll('.q-option')].map((b) => b.textContent)),
      ['Leave it', 'Move it', 'Delete everything', 'Keep it', 'Not now'], 'and nothing else happens');

    await h.steady();
    await pressAt(h, aim);
    assert.deepEqual(a.calls.map((c) => c.args), [{ id: ID('a'), optionIndex: 2, option: 'Delete everything', question: 'Clean up?' }],
      'the option that has stood still takes the press');
  });

  test('a Reply, send or mode button that has just been drawn takes no press; the same one rebuilt in its place does', async () => {
    const t = held();
    const m = held();
    const snap = withSessions([
      session({ id: 'w', title: 'W', awaitingInput: true }),
      session({ id: 'm', title: 'M', mode: 'default', reachableModes: ['default', 'plan'] }),
    ]);
    const h = await openPanel(withSessions([snap.sessions[1]]), { send_text: t.answer, set_mode: m.answer });
    const still = await stillMs(h);
    // A session that waits for a reply arrives at the top: its Reply button has only just been drawn.
    await h.emit('state', snap);
    await h.page.click('.reply-btn');
    await h.settle();
    assert.equal(await h.eval(() => document.querySelectorAll('.text-input').length), 0, 'the Reply stays a button');
    await h.run(still);
    await h.page.click('.reply-btn');
    await h.run(1);
    await h.page.keyboard.type('ship it');
    await h.page.click('.send-btn');
    assert.deepEqual(t.calls, [], 'the send button has only just appeared');
    assert.equal(await h.eval(() => document.activeElement.dataset.inputKey), 'text:' + ID('w'), 'the refused press keeps the focus in the field');
    await h.run(still / 2);
    // A snapshot rebuilds the row; its send button is the same control in the same place.
    await h.page.mouse.move(1, 1);
    await h.emit('state', withSessions([session({ id: 'w', title: 'W', awaitingInput: true, agoSecs: 200 }), snap.sessions[1]]));
    await h.run(still / 2);
    await h.page.click('.send-btn');
    assert.deepEqual(t.calls.map((c) => c.args), [{ id: ID('w'), text: 'ship it' }]);

    await h.page.click('.row >> nth=1', { position: { x: 120, y: 8 } });
    await h.page.click('.mode-btn >> nth=2');
    assert.deepEqual(m.calls, []);
    await h.run(still);
    await h.page.click('.mode-btn >> nth=2');
    assert.deepEqual(m.calls.map((c) => c.args), [{ id: ID('m'), mode: 'plan' }]);
  });
});

describe('a snapshot while the pointer is over the list', () => {
  const first = withSessions([session({ id: 'a', title: 'A' }), session({ id: 'b', title: 'B', pendingQuestion: KEEP })]);
  const grown = withSessions([session({ id: 'a', title: 'A', pendingQuestion: WIPE }), session({ id: 'b', title: 'B2', pendingQuestion: KEEP })]);
  const optionsShown = (h) => h.eval(() => [...document.querySelectorAll('.q-option')].map((b) => b.textContent));

  const releases = [
    ['the pointer leaves the list', async (h) => {
      await h.run(100);
      await h.page.mouse.move(5, 5);
    }],
    ['the bound passes', async (h) => {
      await h.run((await holdMs(h)) - 150);
      assert.deepEqual(await optionsShown(h), ['Keep it', 'Not now'], 'still held just before the bound');
      await h.run(200);
    }],
  ];
  for (const [name, release] of releases) {
    test('a rebuild that would move what is under the pointer waits until ' + name, async () => {
      const h = await openPanel(first);
      const aim = await middleOf(h, '.q-option');
      await h.page.mouse.move(aim.x, aim.y);
      await h.emit('state', grown);
      assert.deepEqual(await optionsShown(h), ['Keep it', 'Not now'], 'the list is left as it was');
      assert.equal(await h.eval(() => $('session-count').textContent), '2 sessions');
      await release(h);
      assert.deepEqual(await optionsShown(h), ['Leave it', 'Move it', 'Delete everything', 'Keep it', 'Not now']);
      assert.deepEqual(await rowTitles(h), ['A', 'B2']);
      assert.equal(await h.eval(() => holdTimer), null, 'no timer is left running for it');
    });
  }

  test('a rebuild that changes only what lies below the pointer is not held', async () => {
    const h = await openPanel(first);
    await h.page.mouse.move(...Object.values(await middleOf(h, '.row .title')));
    await h.emit('state', withSessions([first.sessions[0], session({ id: 'b', title: 'B2', pendingQuestion: WIPE })]));
    assert.deepEqual(await rowTitles(h), ['A', 'B2']);
    assert.deepEqual(await optionsShown(h), ['Leave it', 'Move it', 'Delete everything']);
  });
});

describe('the field being typed in', () => {
  const six = () => Array.from({ length: 6 }, (_, i) => session({ id: 'n' + i, title: 'S' + i, awaitingInput: i === 5 }));
  const focusedKey = (h) => h.eval(() => (document.activeElement.dataset ? document.activeElement.dataset.inputKey || null : null));

  test('a row pushed to seventh place keeps its place among the six shown, its field, the focus and the keys', async () => {
    const t = held();
    const h = await openPanel(withSessions(six()), { send_text: t.answer });
    // The sixth row is below the panel's fold; scrolling moves it, and then it stands still.
    await h.readyToPress('.reply-btn');
    await h.page.click('.reply-btn');
    await h.run(1);
    await h.page.keyboard.type('half a prom');
    await h.page.mouse.move(1, 1);
    await h.emit('state', withSessions([session({ id: 'new', title: 'New' }), ...six()]));
    assert.deepEqual(await rowTitles(h), ['New', 'S0', 'S1', 'S2', 'S3', 'S5']);
    assert.equal(await focusedKey(h), 'text:' + ID('n5'));
    await h.page.keyboard.type('pt');
    await h.page.keyboard.press('Enter');
    assert.deepEqual(t.calls.map((c) => c.args), [{ id: ID('n5'), text: 'half a prompt' }]);
    const onScreen = await h.eval(() => {
      const r = document.activeElement.getBoundingClientRect();
      const l = $('panel-list').getBoundingClientRect();
      return r.top >= l.top && r.bottom <= l.bottom;
    });
    assert.equal(onScreen, true, 'the field is on screen');
  });

  test('a subagent\'s typed answer past the eighth child stays too', async () => {
    const kids = (first) => [...first, ...Array.from({ length: 8 }, (_, i) => session({ id: 'c' + i, nickname: 'c' + i,
      pendingQuestion: i === 7 ? KEEP : null }))];
    const parent = (children) => session({ id: 'p', title: 'P', children });
    const h = await openPanel(withSessions([parent(kids([]))]));
    await h.page.click('.toggle');
    await h.readyToPress('.q-type .reply-btn');
    await h.page.click('.q-type .reply-btn');
    await h.run(1);
    await h.page.keyboard.type('the red');
    await h.page.mouse.move(1, 1);
    await h.emit('state', withSessions([parent(kids([session({ id: 'c-new', nickname: 'newest' })]))]));
    const children = await h.eval(() => [...document.querySelectorAll('.row.child .title')].map((t) => t.textContent));
    assert.deepEqual(children, ['newest', 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c7']);
    assert.equal(await focusedKey(h), 'qtext:' + ID('c7'));
    await h.page.keyboard.type(' one');
    assert.equal(await h.eval(() => document.activeElement.value), 'the red one');
  });

  const endings = [
    ['its session is no longer listed', () => withSessions([session({ id: 'o', title: 'Other' })]),
      'The session you were typing to is no longer listed: it closed, and what you typed there was not sent.'],
    ['its session stopped waiting', () => withSessions([session({ id: 'w', title: 'W' })]),
      '\u201cW\u201d no longer takes a line from here: it closed, and what you typed there was not sent.'],
    ['its session waits at a prompt in its terminal', () => withSessions([session({ id: 'w', title: 'W', awaitingInput: true, waitingFor: 'permission prompt' })]),
      '\u201cW\u201d waits for an answer in its terminal (permission prompt): it closed, and what you typed there was not sent.'],
  ];
  for (const [name, snapshot, note] of endings) {
    test('the field closes when ' + name + ', and the list says why until the user acts', async () => {
      const h = await openPanel(withSessions([session({ id: 'w', title: 'W', awaitingInput: true })]));
      await h.page.click('.reply-btn');
      await h.run(1);
      await h.page.keyboard.type('half');
      await h.page.mouse.move(1, 1);
      await h.emit('state', snapshot());
      assert.equal(await h.eval(() => document.querySelector('#panel-list .text-input')), null);
      const shown = () => h.eval(() => {
        const n = document.querySelector('#panel-list > .field-note');
        return n ? [n.textContent, n.getAttribute('role')] : null;
      });
      assert.deepEqual(await shown(), [note, 'status']);
      await h.emit('state', snapshot());
      assert.deepEqual(await shown(), [note, 'status'], 'a later snapshot keeps it');
      await h.page.click('#panel-list > .row', { position: { x: 120, y: 8 } });
      assert.equal(await shown(), null, 'gone once the user acts on the list');
    });
  }

  test('a typed answer whose question was answered closes with a note', async () => {
    const h = await openPanel(withSessions([session({ id: 'q', title: 'Q', pendingQuestion: KEEP })]));
    await h.page.click('.q-type .reply-btn');
    await h.run(1);
    await h.page.mouse.move(1, 1);
    await h.emit('state', withSessions([session({ id: 'q', title: 'Q' })]));
    assert.equal(await h.eval(() => document.querySelector('#panel-list > .field-note').textContent),
      'The question of \u201cQ\u201d is no longer open, so it closed.');
  });
});

describe('a session waiting at a prompt in its terminal', () => {
  const line = (h) => h.eval(() => [...document.querySelectorAll('.terminal-wait')].map((n) => n.textContent));

  test('offers no Reply: the row says what it waits for, as text, where the Reply would be', async () => {
    const evil = '<b>dialog</b> open';
    const h = await openPanel(withSessions([
      session({ id: 'p', title: 'P', awaitingInput: true, waitingFor: 'permission prompt' }),
      session({ id: 'd', title: 'D', waitingFor: evil }),
      session({ id: 'q', title: 'Q', pendingQuestion: KEEP, waitingFor: 'dialog open' }),
      session({ id: 'r', title: 'R', awaitingInput: true, waitingFor: '' }),
      session({ id: 's', title: 'S', awaitingInput: true }),
    ]));
    assert.deepEqual(await line(h), [
      'Waits for an answer in its terminal: permission prompt',
      'Waits for an answer in its terminal: ' + evil,
      'Waits for an answer in its terminal: dialog open',
    ]);
    const got = await h.eval(() => ({
      markup: document.querySelectorAll('#panel-list b').length,
      replies: [...document.querySelectorAll('#panel-list > .row')].map((r) => r.querySelectorAll('.reply-btn').length),
      options: document.querySelectorAll('.q-option').length,
    }));
    assert.deepEqual(got, { markup: 0, replies: [0, 0, 0, 1, 1], options: 2 });

    // Its composer keeps the mode row and has the line in the field's place.
    await h.page.click('#panel-list > .row', { position: { x: 120, y: 8 } });
    assert.deepEqual(await h.eval(() => [
      !!document.querySelector('.composer .mode-row, .composer .mode-note'),
      document.querySelectorAll('.composer .text-input').length,
      document.querySelector('.composer .terminal-wait').textContent,
    ]), [true, 0, 'Waits for an answer in its terminal: permission prompt']);
  });
});
