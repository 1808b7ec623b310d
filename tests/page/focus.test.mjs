// The panel and the user's attention: what keeps it open when the window loses the focus or Escape is
// pressed, what a finished action does to it, and snapshots rebuilding the list around the field the user
// is typing in.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, held, openPanelWith } from './harness.mjs';

const open = usePages();

const withSessions = (sessions) => ({ ...EMPTY_STATE, sessions });
const Q = { question: 'Which way?', header: 'Route', options: ['left', 'right'], multiSelect: false };

const openPanel = (snapshot, answers) => openPanelWith(open, snapshot, answers);

const away = (h) => h.eval(() => window.dispatchEvent(new Event('blur')));
const back = (h) => h.eval(() => window.dispatchEvent(new Event('focus')));
const isOpen = (h) => h.eval(() => uiExpanded);
const selectRow = (h, nth = 0) => h.page.click(`#panel-list > .row >> nth=${nth}`, { position: { x: 120, y: 8 } });

describe('the window losing the focus', () => {
  // Each case brings the panel into a state, then the window loses the focus; whether the panel stays.
  const cases = [
    ['a row just selected, its composer focused and empty', async (h) => {
      await selectRow(h);
      await h.run(1);
    }, false],
    ['a reply just sent, its field still focused', async (h) => {
      await h.page.click('.reply-btn');
      await h.run(1);
      await h.page.keyboard.type('yes');
      await h.page.keyboard.press('Enter');
      await h.settle();
      assert.equal(await h.eval(() => document.activeElement.placeholder), 'sent');
    }, false],
    ['text typed in the composer, not sent', async (h) => {
      await selectRow(h);
      await h.run(1);
      await h.page.keyboard.type('half a prompt');
    }, true],
    ['text typed in a field that no longer has the focus', async (h) => {
      await selectRow(h);
      await h.run(1);
      await h.page.keyboard.type('half a prompt');
      await h.eval(() => document.activeElement.blur());
    }, true],
    ['a composer closed with text in it', async (h) => {
      await selectRow(h);
      await h.run(1);
      await h.page.keyboard.type('half a prompt');
      await selectRow(h);
    }, false],
    ['a draft whose row has left the list', async (h) => {
      await selectRow(h, 1);
      await h.run(1);
      await h.page.keyboard.type('half a prompt');
      await h.pointerAway();
      await h.emit('state', withSessions([session({ id: 'w', awaitingInput: true })]));
    }, false],
  ];
  for (const [name, prepare, stays] of cases) {
    test(name + (stays ? ': the panel stays' : ': the panel closes'), async () => {
      const h = await openPanel(withSessions([session({ id: 'w', awaitingInput: true }), session({ id: 'b' })]));
      await prepare(h);
      assert.equal(await isOpen(h), true);
      await away(h);
      assert.equal(await isOpen(h), stays);
    });
  }

  test('a draft no longer on screen holds nothing: Escape closes, the cover list hears it, the draft comes back', async () => {
    const h = await openPanel(withSessions([session({ id: 'a' })]));
    await selectRow(h);
    await h.run(1);
    await h.page.keyboard.type('half a prompt');
    await selectRow(h);
    await h.clearLog();
    await h.page.keyboard.press('Escape');
    assert.equal(await isOpen(h), false);
    await h.run(230);
    assert.deepEqual((await h.calls('set_cover')).at(-1), { exe: '', interacting: false });
    await h.page.click('#pill');
    await h.run(600);
    await selectRow(h);
    assert.equal(await h.eval(() => document.querySelector('.composer .text-input').value), 'half a prompt');
  });
});

describe('an action that ends while the window is away', () => {
  test('a line sent by typing into the terminal: the panel waits for it, then gets out of the way', async () => {
    const t = held();
    const h = await openPanel(withSessions([session({ id: 'w', awaitingInput: true })]), { send_text: t.answer });
    await h.page.click('.reply-btn');
    await h.run(1);
    await h.page.keyboard.type('ship it');
    await h.page.keyboard.press('Enter');
    // The typing road brings the terminal to the front.
    await away(h);
    assert.equal(await isOpen(h), true, 'held while the line is on its way');
    t.calls[0].resolve(null);
    await h.settle();
    assert.equal(await isOpen(h), false);
  });

  test('a failed answer or line keeps the panel open with its message; with the window back, success leaves it open', async () => {
    const a = held();
    const t = held();
    const h = await openPanel(withSessions([session({ id: 'q', pendingQuestion: Q }), session({ id: 'w', awaitingInput: true })]),
      { answer_question: a.answer, send_text: t.answer });
    await h.page.click('.q-option >> nth=1');
    await away(h);
    assert.equal(await isOpen(h), true, 'held while the answer is on its way');
    a.calls[0].reject('the terminal went away');
    await h.settle();
    assert.equal(await isOpen(h), true);
    assert.equal(await h.eval(() => document.querySelector('.q-error').textContent), 'the terminal went away');

    await back(h);
    // The message under the options pushed the next row down.
    await h.readyToPress('.row >> nth=1 >> .reply-btn');
    await h.page.click('.row >> nth=1 >> .reply-btn');
    await h.run(1);
    await h.page.keyboard.type('ok');
    await h.page.keyboard.press('Enter');
    t.calls[0].resolve(null);
    await h.settle();
    assert.equal(await isOpen(h), true, 'the user is still at the notch');
  });
});

describe('rebuilding around the field being typed in', () => {
  test('a snapshot rebuilds the list at once; the field is the same element, with its text, caret and focus', async () => {
    const h = await openPanel(withSessions([session({ id: 'a', title: 'A' })]));
    await selectRow(h);
    await h.run(1);
    await h.page.keyboard.type('hello world');
    for (let i = 0; i < 6; i++) await h.page.keyboard.press('ArrowLeft');
    await h.eval(() => {
      document.activeElement.kept = true;
    });
    await h.pointerAway();
    await h.emit('state', withSessions([session({ id: 'a', title: 'A2', pendingQuestion: Q }), session({ id: 'b', title: 'B' })]));
    const got = await h.eval(() => ({
      titles: [...document.querySelectorAll('#panel-list > .row .title')].map((t) => t.textContent),
      question: document.querySelector('.row .q-text') ? document.querySelector('.row .q-text').textContent : null,
      kept: document.activeElement.kept === true && document.activeElement.isConnected,
      caret: document.activeElement.selectionStart,
      value: document.activeElement.value,
      pending: pendingRender,
    }));
    assert.deepEqual(got, { titles: ['A2', 'B'], question: 'Which way?', kept: true, caret: 5, value: 'hello world', pending: false });
    await h.page.keyboard.type(',');
    assert.equal(await h.eval(() => document.activeElement.value), 'hello, world', 'the next key lands at the caret');
    // The rebuilt row's controls work: its question's options, and the click that closes the row.
    await selectRow(h);
    assert.equal(await h.eval(() => selectedId), null);
  });

  test('after a send from the composer, a new question shows at once, and the row stays where the user is looking', async () => {
    const rows = (question) => withSessions([
      session({ id: 'r0', title: 'R0', pendingQuestion: question ? Q : null }),
      ...Array.from({ length: 4 }, (_, i) => session({ id: 'r' + (i + 1), title: 'R' + (i + 1) })),
      session({ id: 'last', title: 'LAST', pendingQuestion: question ? { ...Q, question: 'And now?' } : null }),
    ]);
    const h = await openPanel(rows(false), { send_text: () => null });
    const lastRow = () => h.eval(() => {
      const row = [...document.querySelectorAll('#panel-list > .row')].at(-1);
      return Math.round(row.getBoundingClientRect().top);
    });
    await h.page.locator('#panel-list > .row >> nth=5').scrollIntoViewIfNeeded();
    await selectRow(h, 5);
    await h.run(1);
    await h.page.keyboard.type('go on');
    await h.page.keyboard.press('Enter');
    await h.settle();
    const before = await lastRow();
    // The next snapshot: a question on a row above (it grows) and one on the row being typed in.
    await h.pointerAway();
    await h.emit('state', rows(true));
    assert.deepEqual(await h.eval(() => [...document.querySelectorAll('.q-text')].map((t) => t.textContent)), ['Which way?', 'And now?']);
    assert.equal(await lastRow(), before, 'the row being typed in stays in place');
    await h.page.keyboard.press('Escape');
    await h.run(1);
    assert.equal(await lastRow(), before, 'and nothing jumps on Escape');
  });
});
