// Panel height, the set_expanded requests, the reveal on open and close, and the shared animation timer.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE } from './harness.mjs';

const open = usePages();

const withSessions = (n) => ({ ...EMPTY_STATE, sessions: Array.from({ length: n }, (_, i) => session({ id: 'r' + i, title: 'row ' + i })) });
const sizeCalls = async (h) => (await h.log()).filter((e) => e.cmd === 'set_expanded' || e.cmd === 'set_cover')
  .map((e) => (e.cmd === 'set_cover' ? 'cover ' + e.args.interacting : e.args.expanded ? 'open ' + e.args.height : 'shut ' + e.args.height));
const panelClasses = (h) => h.eval(() => [panel.hidden ? 'hidden' : 'shown', ...panel.classList].join(' '));
const viewport = (h) => h.eval(() => innerWidth + 'x' + innerHeight);

describe('open height', () => {
  test('an empty list opens at the 132 px floor; long content at the 320 px ceiling, and the list scrolls', async () => {
    const h = await open();
    await h.clearLog();
    await h.page.click('#pill');
    assert.deepEqual(await sizeCalls(h), ['cover true', 'open 132'], 'the cover list hears first, then one request');
    assert.equal(await h.eval(() => listContentExtent()), 84);
    await h.run(600);
    assert.equal(await viewport(h), '620x132');

    await h.clearLog();
    await h.emit('state', withSessions(6));
    assert.deepEqual(await sizeCalls(h), ['open 320']);
    assert.ok(await h.eval(() => listContentExtent() > 276));
    assert.ok(await h.eval(() => $('panel-list').scrollHeight > $('panel-list').clientHeight));
    assert.equal(await h.eval(() => $('panel-list').style.paddingLeft), '66px');
    assert.equal(await panelClasses(h), 'shown', 'a height change while open has no reveal');
  });

  test('a snapshot that changes the content height sends one request; one that does not sends nothing', async () => {
    const h = await open({ answers: { get_state: () => withSessions(1) } });
    await h.page.click('#pill');
    await h.run(600);
    const first = await h.eval(() => panelH);
    await h.clearLog();
    await h.emit('state', withSessions(1));
    await h.emit('state', withSessions(1));
    assert.deepEqual(await sizeCalls(h), []);
    await h.emit('state', withSessions(2));
    const second = await h.eval(() => panelH);
    assert.ok(second > first);
    assert.deepEqual(await sizeCalls(h), ['open ' + second]);
    await h.emit('state', withSessions(1));
    assert.deepEqual(await sizeCalls(h), ['open ' + second, 'open ' + first], 'the height falls as well as rises');
  });

  test('reopening with unchanged content still sends exactly one request with the same height', async () => {
    const h = await open({ answers: { get_state: () => withSessions(2) } });
    await h.clearLog();
    let H = 0;
    for (let i = 0; i < 2; i++) {
      await h.page.click('#pill');
      await h.run(600);
      H = await h.eval(() => panelH);
      await h.page.click('#pill');
      await h.run(600);
    }
    assert.deepEqual(await sizeCalls(h), [
      'cover true', 'open ' + H, 'shut null', 'cover false',
      'cover true', 'open ' + H, 'shut null', 'cover false',
    ]);
  });
});

describe('open and close sequences', () => {
  test('opening: pinned at the bar, revealed once the window is tall, whole after 260 ms', async () => {
    const h = await open();
    await h.page.click('#pill');
    await h.grown();
    // The bridge has resized the window, and the resize started the reveal.
    assert.equal(await panelClasses(h), 'shown reveal opening');
    assert.equal(await h.eval(() => [pill.className, shapeW, panel.style.getPropertyValue('--reveal-h')].join()), 'bare open,620,132px');
    await h.run(259);
    assert.equal(await panelClasses(h), 'shown reveal opening');
    await h.run(1);
    assert.equal(await panelClasses(h), 'shown');
    assert.equal(await h.eval(() => panel.style.getPropertyValue('--reveal-h')), '');
    // The panel is cut to its new 620 x 132 box.
    assert.equal(await h.eval(() => {
      const probe = document.createElement('div');
      probe.style.clipPath = "path('" + notchPathData(620, 132, 0) + "')";
      return probe.style.clipPath === getComputedStyle(panel).clipPath;
    }), true);
  });

  test('closing: mask and width first, the shrink request 230 ms later, then the cover list', async () => {
    const h = await open();
    await h.page.click('#pill');
    await h.run(600);
    await h.clearLog();
    await h.page.click('#pill');
    assert.equal(await panelClasses(h), 'shown reveal shutting veiled');
    assert.equal(await h.eval(() => panel.style.getPropertyValue('--reveal-h')), '44px');
    await h.run(229);
    assert.deepEqual(await sizeCalls(h), []);
    assert.ok(await h.eval(() => shapeW < 330 && !pill.classList.contains('open')), 'narrowed before the window shrinks');
    await h.run(1);
    assert.deepEqual(await sizeCalls(h), ['shut null', 'cover false']);
    assert.equal(await panelClasses(h), 'hidden');
    assert.equal(await h.eval(() => [pill.className, panelH].join()), ',0');
    assert.equal(await viewport(h), '320x44');
  });

  test('the panel bar closes; while closing, the cover list still hears the notch is in use', async () => {
    const h = await open({ answers: { set_expanded: () => {} } });
    await h.page.setViewportSize({ width: 620, height: 200 });
    await h.page.click('#pill');
    await h.run(600);
    // The panel's top strip lies under the bar; it shows only where the bar's walls lean in further.
    await h.eval(() => document.getAnimations().forEach((a) => a.finish()));  // transitions run in real time
    assert.equal(await h.eval(() => document.elementFromPoint(32, 40).id), 'panel-bar');
    await h.page.mouse.click(32, 40);
    assert.equal(await h.eval(() => uiExpanded), false);
    assert.deepEqual(await h.eval(() => notchInUse()), true);
    await h.run(230);
    assert.deepEqual(await h.eval(() => notchInUse()), false);
  });

  test('reopened while the shut request is on its way: the painted width follows the window to its open width', async () => {
    // The native side answers size requests one at a time, in order, and late.
    const queue = [];
    const h = await open({ answers: { set_expanded: (args, size) => new Promise((done) => queue.push({ size, done })) } });
    await h.eval(() => {
      window.__resizes = 0;
      window.addEventListener('resize', () => window.__resizes++);
    });
    const answerNext = async () => {
      const { size, done } = queue.shift();
      const seen = await h.eval(() => window.__resizes);
      await h.page.setViewportSize(size);
      await h.until((n) => window.__resizes > n, seen);
      done();
      await h.settle();
    };
    await h.page.click('#pill');
    await answerNext();
    await h.run(600);
    assert.equal(await h.eval(() => shapeW), 620);
    await h.page.click('#pill');
    await h.run(230);
    assert.equal(queue.length, 1, 'the shut request is on its way');
    await h.page.click('#pill');
    assert.equal(queue.length, 2, 'the reopening asks for its height behind it');
    await answerNext();
    assert.equal(await viewport(h), '320x44');
    await h.run(100);
    await answerNext();
    await h.run(600);
    assert.equal(await h.eval(() => [innerWidth, shapeW, pill.classList.contains('open')].join()), '620,620,true');
  });

  test('a window that never grows: the reveal starts anyway at 600 ms', async () => {
    const h = await open({ answers: { set_expanded: () => {} } });
    await h.page.click('#pill');
    await h.run(599);
    assert.equal(await panelClasses(h), 'shown reveal veiled');
    await h.run(1);
    assert.equal(await panelClasses(h), 'shown reveal opening');
  });

  test('a window that is already tall: the first 120 ms check starts the reveal', async () => {
    const h = await open({ answers: { set_expanded: () => {} } });
    await h.page.setViewportSize({ width: 620, height: 300 });
    await h.page.click('#pill');
    await h.run(119);
    assert.equal(await panelClasses(h), 'shown reveal veiled');
    await h.run(1);
    assert.equal(await panelClasses(h), 'shown reveal opening');
  });

  test('a close during the opening retracts from where the edge is and never asks for the open height again', async () => {
    const h = await open({ answers: { get_state: () => withSessions(3) } });
    await h.page.click('#pill');
    await h.grown();
    const H = await h.eval(() => panelH);
    // Hold the mask's transition 100 ms in, so its computed height is the edge's place.
    const edge = await h.eval(() => {
      for (const a of panel.getAnimations()) {
        a.pause();
        a.currentTime = 100;
      }
      return revealEdgeH();
    });
    assert.ok(edge > 44 && edge < H, `the edge ${edge} lies between the bar and ${H}`);
    await h.eval(() => {
      window.revealSteps = [];
      const set = panel.style.setProperty.bind(panel.style);
      panel.style.setProperty = (name, value) => {
        if (name === '--reveal-h') window.revealSteps.push(value);
        set(name, value);
      };
    });
    await h.clearLog();
    await h.page.click('#pill');
    await h.run(300);
    assert.deepEqual(await h.eval(() => window.revealSteps), [edge + 'px', '44px']);
    assert.deepEqual(await sizeCalls(h), ['shut null', 'cover false']);
  });

  test('reopening during the close cancels the shrink request', async () => {
    const h = await open();
    await h.page.click('#pill');
    await h.run(600);
    await h.page.click('#pill');
    await h.run(100);
    await h.clearLog();
    await h.page.click('#pill');
    await h.run(600);
    assert.deepEqual(await sizeCalls(h), ['cover true', 'open 132']);
    assert.equal(await panelClasses(h), 'shown');
    assert.equal(await h.eval(() => shapeW), 620);
  });

  test('with reduced motion the width jumps, and the timers still order the size requests', async () => {
    const h = await open({ reducedMotion: 'reduce' });
    await h.page.click('#pill');
    // The page clock stands still while the window grows, so the full width cannot come from an animation.
    await h.grown();
    assert.equal(await h.eval(() => shapeW), 620);
    assert.equal(await h.eval(() => getComputedStyle(panel).transitionDuration), '0s');
    await h.run(600);
    await h.clearLog();
    await h.page.click('#pill');
    assert.equal(await h.eval(() => shapeW), 320);
    await h.run(229);
    assert.deepEqual(await sizeCalls(h), []);
    await h.run(1);
    assert.deepEqual(await sizeCalls(h), ['shut null', 'cover false']);
  });
});

describe('timers', () => {
  test('an idle shut notch runs no timer, before and after an open and close', async () => {
    const h = await open({ answers: { get_state: () => withSessions(2) } });
    assert.deepEqual(await h.timers(), []);
    await h.page.click('#pill');
    await h.run(600);
    await h.page.click('#pill');
    await h.run(600);
    assert.deepEqual(await h.timers(), []);
    await h.emit('state', withSessions(1));
    await h.run(1);
    assert.deepEqual(await h.timers(), []);
  });

  test('a shut panel keeps no rows or canvases; reopened, it shows them again with what was typed', async () => {
    const h = await open({ answers: { get_state: () => withSessions(3) } });
    await h.page.click('#pill');
    await h.run(600);
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.run(1);
    await h.page.keyboard.type('half a line');
    await h.eval(() => document.activeElement.blur());
    await h.eval(() => collapse());
    await h.run(600);
    assert.deepEqual(await h.eval(() => [...$('panel-list').children].map((c) => c.id || c.className)), ['stats-controls']);
    assert.deepEqual(await h.eval(() => [$('panel-beam').width, $('panel-beam').height, runIcons.length]), [1, 1, 0]);
    await h.page.click('#pill');
    await h.run(600);
    assert.equal(await h.eval(() => document.querySelectorAll('#panel-list > .row').length), 3);
    assert.equal(await h.eval(() => findField('text:' + topSessions()[0].id).value), 'half a line');
    assert.equal(await h.eval(() => $('stats-controls').parentNode.className), 'stats-row');
  });

  test('the shared 120 ms timer runs while a painter has something moving and stops with the next frame after', async () => {
    const h = await open();
    await h.eval(() => {
      window.frames = [];
      window.moving = true;
      animPainters.push((t) => {
        window.frames.push(t);
        return window.moving;
      });
      kickAnim();
      kickAnim();  // a second kick while running starts nothing new
    });
    assert.deepEqual(await h.timers(), ['interval']);
    await h.run(360);
    await h.eval(() => {
      window.moving = false;
    });
    await h.run(120);
    assert.deepEqual(await h.timers(), []);
    const frames = await h.eval(() => window.frames.map((t, i, a) => (i ? Math.round((t - a[i - 1]) * 1000) : 0)));
    assert.deepEqual(frames, [0, 120, 120, 120, 120]);
  });
});
