// What moves on the page: the edge beam and the mic ring in their modes (colours read back from the
// canvases), the voice orb, the travelling line, the indicator with its pets, the row icons and the
// separators, and which timers run for them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, DEFAULT_CONFIG, artifact } from './harness.mjs';
import { installSpeechEngine } from './speech-engine.mjs';

const open = usePages();
const snap = (sessions, extra = {}) => ({ ...EMPTY_STATE, sessions, ...extra });
const Q = { question: 'Ship it?', header: 'Release', options: ['Yes', 'No'], multiSelect: false };

// Counts display-refresh callbacks, which the page must never ask for.
function countFrames() {
  window.__frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => {
    window.__frames++;
    return raf(fn);
  };
}

function pageWith(opts = {}) {
  const { config = {}, state = EMPTY_STATE, ...rest } = opts;
  return open({
    init: countFrames,
    answers: { get_config: () => ({ ...DEFAULT_CONFIG, ...config }), get_state: () => state },
    ...rest,
  });
}

// The strongest pixel of a canvas (straight colour), where it is, the bluest of those at least `minAlpha`
// strong, and the canvas's bounds of colour.
async function canvasInk(h, id, minAlpha = 200) {
  return h.eval(([canvasId, min]) => {
    const c = $(canvasId);
    if (c.width === 0 || c.height === 0) return null;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let best = null;
    let bluest = null;
    let lit = 0;
    let minX = Infinity;
    let maxX = -Infinity;
    const colours = new Set();
    for (let i = 0; i < d.length; i += 4) {
      const a = d[i + 3];
      if (a === 0) continue;
      lit++;
      const x = (i / 4) % c.width;
      if (a >= min) {
        minX = Math.min(minX, x);
        maxX = Math.max(maxX, x);
        colours.add(d[i] + ',' + d[i + 1] + ',' + d[i + 2]);
        if (bluest === null || d[i + 2] - d[i] > bluest.b - bluest.r) bluest = { r: d[i], g: d[i + 1], b: d[i + 2], a, x };
      }
      if (best === null || a > best.a) best = { r: d[i], g: d[i + 1], b: d[i + 2], a, x };
    }
    return { best, bluest, lit, minX, maxX, width: c.width, colours: colours.size };
  }, [id, minAlpha]);
}

// Moves the page's clock to the next moment whose time modulo `period` is `phase`, and paints the edge there.
async function paintAt(h, period, phase) {
  const wait = await h.eval(([p, ph]) => (((ph - (performance.now() % p)) % p) + p) % p, [period, phase]);
  await h.run(wait);
  await h.eval(() => paintEdge());
}

const near = (px, rgb, tol = 14) => px && Math.abs(px.r - rgb[0]) <= tol && Math.abs(px.g - rgb[1]) <= tol && Math.abs(px.b - rgb[2]) <= tol;

describe('edge beam', () => {
  test('modes and their colours: amber for a question, coral while busy, hairline when live, blank when off', async () => {
    const h = await pageWith();
    const cases = [
      // Painted where the run is whole on the outline: a question's out-and-back at a quarter of its round
      // trip, a busy sweep half-way through its lap.
      { name: 'question over busy', state: snap([session({ anyBusy: true, pendingQuestion: Q })], { claude: 'running' }), rgb: [255, 178, 36], timer: true, at: [8000, 2000] },
      { name: 'a child\'s question', state: snap([session({ children: [session({ id: 'c', pendingQuestion: Q })] })]), rgb: [255, 178, 36], timer: true, at: [8000, 2000] },
      { name: 'busy by status', state: snap([], { codex: 'running' }), rgb: [217, 120, 87], timer: true, at: [2500, 1250] },
      { name: 'busy by session', state: snap([session({ anyBusy: true })]), rgb: [217, 120, 87], timer: true, at: [2500, 1250] },
      { name: 'live only', state: snap([session({ anyLive: true })]), hairline: true, timer: false },
      { name: 'off', state: snap([session({ isLive: false, anyLive: false })]), blank: true, timer: false },
    ];
    for (const c of cases) {
      await h.emit('state', c.state);
      await h.run(600);
      if (c.at) await paintAt(h, ...c.at);
      const ink = await canvasInk(h, 'pill-beam', 30);
      const timers = await h.eval(() => frameTimer !== null);
      assert.equal(timers, c.timer, c.name + ': beam timer');
      if (c.blank) {
        assert.ok(ink === null || ink.lit === 0, c.name);
      } else if (c.hairline) {
        assert.ok(ink.lit > 0 && ink.best.a <= 80 && ink.best.r === 255 && ink.best.g === 255, c.name + ' ' + JSON.stringify(ink.best));
      } else {
        assert.ok(near(ink.best, c.rgb), c.name + ' ' + JSON.stringify(ink.best));
      }
    }
    assert.deepEqual(await canvasInk(h, 'panel-beam', 1).then((i) => i === null || i.lit === 0), true, 'the shut notch paints only its bar');
  });

  test('the light theme\'s hairline is dark; the flat colours stay', async () => {
    const h = await pageWith({ config: { theme: 'light' }, state: snap([session({ anyLive: true })]) });
    const ink = await canvasInk(h, 'pill-beam', 1);
    assert.ok(ink.lit > 0 && ink.best.r === 0 && ink.best.g === 0 && ink.best.b === 0, JSON.stringify(ink.best));
  });

  test('out and back: the bright edge leads, right of centre going back', async () => {
    const h = await pageWith({ state: snap([session({ pendingQuestion: Q })]) });
    // Amber laps of 4000 ms each way; paints at chosen phases of the round trip.
    const at = async (phaseMs) => {
      await h.eval((p) => {
        const now = performance.now();
        window.__phase = p;
        const wait = (((p - (now % 8000)) % 8000) + 8000) % 8000;
        window.__wait = wait;
      }, phaseMs);
      await h.run(await h.eval(() => window.__wait));
      await h.eval(() => paintEdge());
      return canvasInk(h, 'pill-beam', 150);
    };
    const half = 160;
    const out = await at(2000);   // forward, head at the middle: lit just left of it
    const back = await at(6000);  // backward, head at the middle: lit just right of it
    const end = await at(3950);   // nearly at the far end of the outline, on the right wall
    assert.ok(out.maxX <= half + 3 && out.minX < half - 20, JSON.stringify(out));
    assert.ok(back.minX >= half - 3 && back.maxX > half + 20, JSON.stringify(back));
    assert.ok(end.minX > 250, JSON.stringify(end));
  });

  test('reduced motion: each mode drawn once, parked left of the middle, dimmed and without glow; no timer', async () => {
    const h = await pageWith({ reducedMotion: 'reduce', state: snap([session({ anyBusy: true })]) });
    const ink = await canvasInk(h, 'pill-beam', 1);
    assert.equal(await h.eval(() => frameTimer), null);
    // Over the white hairline, the dimmed run reads a little lighter than its own colour.
    assert.ok(near(ink.best, [217, 120, 87], 30), JSON.stringify(ink.best));
    // Three layers at 0.45 of 0.16, 0.40 and 0.95 over the 0.22 hairline make 0.66 at most (0.98 in motion).
    assert.ok(ink.best.a >= 150 && ink.best.a <= 172, 'at 0.45 of its opacities: ' + ink.best.a);
    const lit = await canvasInk(h, 'pill-beam', 1);
    assert.ok(lit.lit < 1200, 'no glow around the run: ' + lit.lit);
    assert.ok(ink.best.x < 160, 'parked with its leading edge at the middle');
    assert.deepEqual(await h.timers(), []);
  });

  test('opening moves the beam to the panel and blanks the bar\'s; closing moves it back', async () => {
    const h = await pageWith({ state: snap([session({ anyBusy: true })]) });
    await h.page.click('#pill');
    await h.grown();
    await h.run(600);
    assert.ok((await canvasInk(h, 'panel-beam', 100)).lit > 0);
    assert.equal((await canvasInk(h, 'pill-beam', 1)).lit, 0);
    await h.eval(() => collapse());
    await h.run(600);
    assert.ok((await canvasInk(h, 'pill-beam', 100)).lit > 0);
    assert.equal((await canvasInk(h, 'panel-beam', 1)).lit, 0);
  });

  // Counts what each frame clears, strokes and copies in (the hairline) on the two notch canvases.
  function countCanvasWork() {
    window.__work = { cleared: 0, strokes: 0, copies: 0 };
    const proto = CanvasRenderingContext2D.prototype;
    const { clearRect, stroke, drawImage } = proto;
    const notch = (ctx) => ctx.canvas.id === 'pill-beam' || ctx.canvas.id === 'panel-beam';
    proto.clearRect = function (x, y, w, h) {
      if (notch(this)) {
        const m = this.getTransform();
        window.__work.cleared += Math.abs(w * m.a * h * m.d);
      }
      return clearRect.call(this, x, y, w, h);
    };
    proto.stroke = function (...args) {
      if (notch(this)) window.__work.strokes++;
      return stroke.apply(this, args);
    };
    proto.drawImage = function (...args) {
      if (notch(this)) window.__work.copies++;
      return drawImage.apply(this, args);
    };
  }

  // At every display scale, as fractional scales put the outline's curves across device pixels unevenly.
  test('frame after frame, only what the runs leave and enter is repainted, and the picture is the one painted whole', async () => {
    const cases = [
      { name: 'busy sweep on the bar', state: snap([session({ anyBusy: true })]), open: false },
      { name: 'question out and back on the bar', state: snap([session({ pendingQuestion: Q })]), open: false },
      { name: 'speaking on the bar', state: snap([session({ anyBusy: true })]), open: false, speak: true },
      { name: 'busy sweep on the open panel', state: snap([session({ anyBusy: true })]), open: true },
      { name: 'question out and back on the open panel', state: snap([session({ pendingQuestion: Q })]), open: true },
      { name: 'speaking on the open panel', state: snap([session({ anyBusy: true })]), open: true, speak: true },
    ];
    for (const scale of [1, 1.25, 1.5, 2]) {
      const h = await pageWith({ init: installSpeechEngine, initArg: {}, deviceScaleFactor: scale });
      await h.eval(countCanvasWork);
      for (const c of cases) {
        const name = `${c.name} at scale ${scale}`;
        await h.emit('state', c.state);
        if (c.open && !(await h.eval(() => uiExpanded))) {
          await h.page.click('#pill');
          await h.grown();
        }
        if (c.speak) await h.eval(() => speakAloud('a line spoken while the beam laps', null));
        await h.run(600);
        const id = c.open ? 'panel-beam' : 'pill-beam';
        const whole = await h.eval((cid) => $(cid).width * $(cid).height, id);
        let cleared = 0;
        let frames = 0;
        // Frames at uneven moments over several laps: the sweep wraps round and the question turns back.
        for (let i = 0; i < 40; i++) {
          await h.run((i % 7) * 41);
          await h.eval(() => {
            window.__work.cleared = 0;
          });
          await h.run(33);  // one frame
          cleared += (await h.eval(() => window.__work.cleared)) / whole;
          frames++;
          if (i % 5 !== 0) continue;
          // The picture as the frames before left it, against the one painted whole at this very moment, as
          // the screen takes them (colour times opacity): a faint pixel's colour alone can swing widely on a
          // rounding of its opacity.
          const { worst, off } = await h.eval((cid) => {
            const beam = cid === 'pill-beam' ? pillBeam : panelBeam;
            const pixels = () => $(cid).getContext('2d').getImageData(0, 0, $(cid).width, $(cid).height).data;
            paintEdge();
            const shown = pixels();
            beam.painted = false;
            paintEdge();
            const fresh = pixels();
            let most = 0;
            let count = 0;
            for (let k = 0; k < shown.length; k += 4) {
              let d = Math.abs(shown[k + 3] - fresh[k + 3]);
              for (let j = 0; j < 3; j++) d = Math.max(d, Math.abs(shown[k + j] * shown[k + 3] - fresh[k + j] * fresh[k + 3]) / 255);
              most = Math.max(most, d);
              if (d > 1) count++;
            }
            return { worst: most, off: count };
          }, id);
          assert.ok(worst <= 1, `${name}, frame ${i}: ${off} pixels of the repainted picture differ from the whole one, by up to ${worst.toFixed(1)}`);
        }
        assert.ok(cleared / frames < (c.open ? 0.3 : 0.8), `${name}: each frame cleared ${(cleared / frames).toFixed(2)} of the canvas`);
        if (c.speak) await h.eval(() => window.__speech.end(-1));
      }
      await h.close();
    }
  });

  test('a frame identical to the last paints nothing: a resting hairline, a parked beam, a repeated snapshot', async () => {
    for (const [reducedMotion, state] of [['no-preference', snap([session({ anyLive: true })])],
      ['reduce', snap([session({ anyBusy: true })])]]) {
      const h = await pageWith({ init: countCanvasWork, reducedMotion, state });
      await h.run(600);
      const before = await h.eval(() => ({ ...window.__work }));
      assert.ok(before.strokes + before.copies > 0, 'painted once');
      for (let i = 0; i < 5; i++) {
        await h.emit('state', state);
        await h.run(3000);
      }
      assert.deepEqual(await h.eval(() => ({ ...window.__work })), before, reducedMotion);
      await h.close();
    }
  });

  test('the mic ring laps the ramp while speaking and shows only its hairline otherwise', async () => {
    const h = await pageWith({ init: installSpeechEngine, initArg: {}, state: snap([session({ anyLive: true })]) });
    const idle = await canvasInk(h, 'mic-beam', 1);
    assert.ok(idle.lit > 0 && idle.best.a <= 80 && idle.best.r === 255 && idle.best.b === 255, JSON.stringify(idle.best));
    await h.eval(() => speakAloud('a line to speak', null));
    await h.run(400);
    const ring = await canvasInk(h, 'mic-beam', 120);
    assert.ok(ring.colours > 3, 'several ramp colours: ' + ring.colours);
    const beam = await canvasInk(h, 'pill-beam', 120);
    // Which stop of the ramp is strongest depends on where the lap is; its violet end is lit wherever it is,
    // and the busy beam this replaces has no pixel bluer than red.
    assert.ok(beam.colours > 3 && beam.bluest && beam.bluest.b > beam.bluest.r + 40,
      'the notch runs the violet ramp ' + JSON.stringify(beam.bluest));
    assert.equal(await h.eval(() => frameTimer !== null), true);
  });
});

describe('voice orb and travelling line', () => {
  test('the orb is painted while speaking, and is one still frame under reduced motion', async () => {
    for (const reducedMotion of ['no-preference', 'reduce']) {
      const h = await pageWith({ init: installSpeechEngine, initArg: {}, reducedMotion });
      await h.eval(() => speakAloud('hello there', null));
      const first = await h.eval(() => $('voice-orb').toDataURL());
      await h.run(500);
      await h.eval(() => paintEdge());
      const later = await h.eval(() => $('voice-orb').toDataURL());
      assert.ok((await canvasInk(h, 'voice-orb', 100)).lit > 20, reducedMotion);
      if (reducedMotion === 'reduce') {
        assert.equal(first, later, 'still');
        assert.equal(await h.eval(() => frameTimer), null);
      } else {
        assert.notEqual(first, later, 'moving');
      }
      await h.close();
    }
  });

  test('the shut notch shows the orb alone; the open one the label and the line beside it', async () => {
    const h = await pageWith({ init: installSpeechEngine, initArg: {} });
    await h.eval(() => speakAloud('hello there', null));
    const shown = () => h.eval(() => ['voice-label', 'voice-orb', 'voice-line'].map((id) => getComputedStyle($(id)).display !== 'none'));
    assert.deepEqual(await shown(), [false, true, false]);
    assert.equal(await h.eval(() => pill.classList.contains('voice')), true);
    await h.page.click('#voice');
    await h.grown();
    await h.run(600);
    assert.deepEqual(await shown(), [true, true, true]);
    assert.equal(await h.eval(() => $('voice-label').textContent), 'Speaking');
    const orb = await h.eval(() => {
      const o = $('voice-orb').getBoundingClientRect();
      return o.left + o.width / 2;
    });
    assert.ok(Math.abs(orb - 310) <= 1, 'centred in the bar: ' + orb);
  });

  // The open notch, speaking a line that overflows its window.
  async function overflowing(opts = {}) {
    const h = await pageWith({ init: installSpeechEngine, initArg: {}, ...opts });
    await h.page.click('#pill');
    await h.grown();
    await h.run(600);
    await h.eval(() => speakAloud('This announcement is much too long to fit in the window beside the orb, so it travels.', null));
    return h;
  }
  const lineX = (h) => h.eval(() => {
    const m = /translateX\((-?[\d.]+)px\)/.exec($('voice-line-text').style.transform);
    return m ? Number(m[1]) : 0;
  });

  test('a line that fits sits still and unfaded', async () => {
    const h = await pageWith({ init: installSpeechEngine, initArg: {} });
    await h.page.click('#pill');
    await h.grown();
    await h.run(600);
    await h.eval(() => speakAloud('Short.', null));
    await h.run(3000);
    assert.deepEqual(await h.eval(() => [$('voice-line').classList.contains('fades'), $('voice-line-text').style.transform]), [false, '']);
  });

  test('without word reports: faded, held at its first character for 900 ms, then 64 px/s, tail pause, start over', async () => {
    const h = await overflowing();
    assert.equal(await h.eval(() => $('voice-line').classList.contains('fades')), true, 'faded from the start');
    await h.run(40);
    assert.equal(await lineX(h), 12);
    await h.run(850);
    assert.equal(await lineX(h), 12, 'held');
    await h.run(1050);
    const x = await lineX(h);
    assert.ok(x < 12 - 50 && x > 12 - 80, 'about one second at 64 px/s: ' + x);
    const to = await h.eval(() => scroll.to);
    const travel = ((x - to) / 64) * 1000 + 40;
    await h.run(travel);
    assert.equal(await lineX(h), Math.round(to * 100) / 100, 'at its last character');
    await h.run(900);
    assert.equal(await lineX(h), Math.round(to * 100) / 100, 'the tail pause');
    await h.run(200);
    assert.equal(await lineX(h), 12, 'back at the first character');
  });

  test('word reports drive the line; it never moves back', async () => {
    const h = await overflowing();
    const text = await h.eval(() => $('voice-line-text').textContent);
    await h.eval((n) => window.__speech.boundary(-1, Math.floor(n / 2), 4), text.length);
    await h.run(700);
    const mid = await h.eval(() => lineAt(0.5 + 4 / $('voice-line-text').textContent.length));
    const x1 = await lineX(h);
    assert.ok(Math.abs(x1 - mid) < 14, x1 + ' near ' + mid);
    await h.eval(() => window.__speech.boundary(-1, 2, 1));
    await h.run(300);
    assert.ok((await lineX(h)) <= x1 + 0.01, 'a smaller report does not move it back');
    assert.equal(await h.eval(() => scroll.driver), 'speech');
  });

  test('a frame after a suspension moves one step; reduced motion holds the line at its first character', async () => {
    const h = await overflowing();
    await h.run(1200);
    const before = await lineX(h);
    await h.eval(() => {
      scroll.lastFrame -= 5000;
      scrollFrame();
    });
    const step = before - (await lineX(h));
    assert.ok(step > 0 && step < 3, 'one 33 ms step at 64 px/s: ' + step);
    const still = await overflowing({ reducedMotion: 'reduce' });
    await still.run(3000);
    assert.equal(await lineX(still), 12);
    assert.equal(await still.eval(() => $('voice-line').classList.contains('fades')), true);
  });

  test('opening the panel in mid-announcement keeps the line\'s place', async () => {
    const h = await pageWith({ init: installSpeechEngine, initArg: {} });
    await h.eval(() => speakAloud('This announcement is much too long to fit in the window beside the orb, so it travels.', null));
    await h.run(300);
    const text = await h.eval(() => [scroll.upAt, $('voice-line-text').textContent]);
    await h.page.click('#voice');
    await h.grown();
    await h.run(600);
    assert.deepEqual(await h.eval(() => [scroll.upAt, $('voice-line-text').textContent]), text, 'the same line, not restarted');
  });
});

describe('timers', () => {
  test('an idle shut notch runs no timer and asks for no animation frame; something moving starts them', async () => {
    const h = await pageWith({ state: snap([session({ anyLive: true })]) });
    await h.run(1000);
    assert.deepEqual(await h.timers(), []);
    await h.emit('state', snap([session({ anyBusy: true })]));
    assert.ok((await h.timers()).includes('interval'));
    await h.emit('state', snap([session({ anyLive: true })]));
    await h.run(200);
    assert.deepEqual(await h.timers(), []);
    assert.equal(await h.eval(() => window.__frames), 0);
  });

  test('reduced motion parks everything: no beam, scroll or pulse motion, only the still drawings', async () => {
    const h = await pageWith({
      init: installSpeechEngine, initArg: {}, reducedMotion: 'reduce',
      state: snap([session({ anyBusy: true })]),
    });
    assert.equal(await h.eval(() => frameTimer), null);
    await h.eval(() => speakAloud('a line', null));
    assert.equal(await h.eval(() => frameTimer), null, 'speaking does not start the beam timer');
  });
});

describe('indicator', () => {
  const width = (h) => h.eval(() => ($('indicator').hidden ? 'hidden' : $('indicator').style.width));

  test('widths: 64 px for blob, glyph and pet; 87.5 px with all four; hidden with nothing', async () => {
    const h = await pageWith();
    await h.until(() => petSheetReady('codex'));
    const cases = [
      [snap([session({ pendingQuestion: Q })], { claude: 'done', codex: 'running' }), '64px'],
      [snap([session({ pendingQuestion: Q })], { claude: 'done', codex: 'running', opencode: 'done' }), '87.5px'],
      [snap([], { claude: 'done' }), '17.5px'],
      [snap([], { codex: 'done', opencode: 'done' }), '41.5px'],
      [snap([], { claude: 'running', opencode: 'running' }), 'hidden'],
    ];
    for (const [state, want] of cases) {
      await h.emit('state', state);
      await h.run(130);
      assert.equal(await width(h), want, JSON.stringify([state.claude, state.codex, state.opencode]));
    }
    await h.run(500);
    assert.equal(await h.eval(() => animTimer), null, 'nothing in the indicator: the animation timer stops');
  });

  test('slots from the right: the blob, the glyph 6.5 px to its left, the pet 6 px further left', async () => {
    const h = await pageWith({ state: snap([session({ pendingQuestion: Q })], { claude: 'done', codex: 'running' }) });
    await h.until(() => petSheetReady('codex'));
    await h.eval(() => drawIndicator(0.1));
    const cols = await h.eval(() => {
      const c = $('indicator');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const out = [];
      for (let x = 0; x < c.width; x++) {
        let kind = null;
        for (let y = 0; y < c.height; y++) {
          const i = (y * c.width + x) * 4;
          if (d[i + 3] < 100) continue;
          if (d[i] < 80 && d[i + 1] > 180) kind = 'green';
          else if (d[i] > 240 && d[i + 1] > 150 && d[i + 1] < 200 && d[i + 2] < 60 && kind === null) kind = 'amber';
          else if (kind === null) kind = 'pet';
        }
        out.push(kind);
      }
      return out;
    });
    const span = (k) => [cols.indexOf(k), cols.lastIndexOf(k)];
    const [gl, gr] = span('green');
    const [al, ar] = span('amber');
    assert.ok(gr <= 63 && gl >= 46, 'blob in the rightmost 17.5 px: ' + [gl, gr]);
    assert.ok(ar < 40 && al >= 30, 'glyph 10 px wide, 6.5 px left of the blob: ' + [al, ar]);
    assert.ok(cols.slice(24, 64).every((k) => k !== 'pet'), 'the pet stays in its 24 px');
    assert.ok(cols.slice(0, 24).some((k) => k !== null), 'the pet is drawn');
  });

  test('the companion pet: walks while anything is busy, else stands still at half opacity', async () => {
    const h = await pageWith({ config: { petAlways: true } });
    await h.until(() => petSheetReady('codex'));
    await h.emit('state', snap([session({ anyBusy: true })]));
    const frames = new Set();
    for (let i = 0; i < 8; i++) {
      await h.run(120);
      frames.add(await h.eval(() => $('indicator').toDataURL()));
    }
    assert.ok(frames.size >= 4, 'walking: ' + frames.size);
    await h.emit('state', snap([session({ anyLive: true })]));
    await h.run(130);
    const ink = await canvasInk(h, 'indicator', 1);
    assert.ok(ink.best.a <= 130, 'half opacity: ' + ink.best.a);
    const still = new Set();
    for (let i = 0; i < 4; i++) {
      await h.run(120);
      still.add(await h.eval(() => $('indicator').toDataURL()));
    }
    assert.equal(still.size, 1);
  });

  // Counts the pictures drawn on the indicator.
  function countIndicatorDraws() {
    window.__indicatorDraws = 0;
    const proto = CanvasRenderingContext2D.prototype;
    const { drawImage, fillRect } = proto;
    proto.drawImage = function (...args) {
      if (this.canvas.id === 'indicator') window.__indicatorDraws++;
      return drawImage.apply(this, args);
    };
    proto.fillRect = function (...args) {
      if (this.canvas.id === 'indicator') window.__indicatorDraws++;
      return fillRect.apply(this, args);
    };
  }

  test('what stands still is drawn once: the companion pet at rest, and the glyph between its changes', async () => {
    const h = await pageWith({ init: countIndicatorDraws, config: { petAlways: true }, state: snap([session({ anyLive: true })]) });
    await h.until(() => petSheetReady('codex'));
    await h.run(240);
    const drawn = await h.eval(() => window.__indicatorDraws);
    assert.ok(drawn > 0);
    for (let i = 0; i < 3; i++) {
      await h.emit('state', snap([session({ anyLive: true })]));
      await h.run(3000);
    }
    assert.equal(await h.eval(() => window.__indicatorDraws), drawn, 'nothing drawn again');
    assert.equal(await h.eval(() => animTimer), null, 'and no timer runs for it');
    // A question's glyph changes three times a second and blinks: at most four pictures a second, not eight.
    await h.emit('state', snap([session({ pendingQuestion: Q })]));
    const pictures = [];
    for (let i = 0; i < 25; i++) {
      const before = await h.eval(() => window.__indicatorDraws);
      await h.run(120);
      pictures.push((await h.eval(() => window.__indicatorDraws)) > before);
    }
    const drawnFrames = pictures.filter(Boolean).length;
    assert.ok(drawnFrames >= 6 && drawnFrames <= 13, `the glyph drew ${drawnFrames} of 25 frames`);
  });

  test('pet requests: the snapshot\'s pet, fireball at start, every sheet once; an unknown id builds no path', async () => {
    const h = await pageWith({ state: snap([], { pet: 'rocky' }) });
    const seen = [];
    h.page.on('request', (r) => seen.push(new URL(r.url()).pathname));
    await h.emit('state', snap([], { pet: 'rocky' }));
    await h.emit('state', snap([], { pet: '../main' }));
    await h.emit('state', snap([], { pet: '' }));
    await h.emit('state', snap([], { pet: 'seedy' }));
    await h.emit('state', snap([], { pet: 'seedy' }));
    await h.settle();
    assert.deepEqual(seen, ['/pets/pet-seedy.webp']);
    const loaded = await h.eval(() => [...petSheets.keys()]);
    assert.deepEqual(loaded, ['fireball', 'rocky', 'seedy']);
    assert.ok(h.logs.includes('unknown pet: ../main'), h.logs.join('\n'));
  });

  test('a missing picture: the teal ring, 22.5 px, until the picture arrives and the slot widens to 24', async () => {
    let release = null;
    const h = await pageWith({ config: { petAlways: true }, state: snap([], { codex: 'running', pet: 'dewey' }) });
    await h.page.route('**/pets/pet-stacky.webp', async (route) => {
      await new Promise((r) => {
        release = r;
      });
      await route.fallback();
    });
    await h.emit('state', snap([], { codex: 'running', pet: 'stacky' }));
    await h.run(130);
    assert.equal(await width(h), '22.5px');
    await h.run(120);
    const ink = await canvasInk(h, 'indicator', 150);
    assert.ok(near(ink.best, [15, 163, 127], 4), JSON.stringify(ink.best));
    for (let i = 0; i < 100 && release === null; i++) await new Promise((r) => setTimeout(r, 20));
    release();
    await h.until(() => petSheetReady('stacky'));
    await h.run(120);
    assert.equal(await width(h), '24px');
  });
});

describe('row icons and separators', () => {
  test('each mode and kind: check mark, mascot, mark, pet or ring, at full or 0.4 opacity', async () => {
    const h = await pageWith({
      state: snap([
        session({ id: 'a', kind: 'claude', anyBusy: true }),
        session({ id: 'b', kind: 'opencode', anyBusy: false, anyLive: true }),
        session({ id: 'c', kind: 'codex', anyBusy: true }),
        session({ id: 'd', kind: 'codex', isLive: false, anyLive: false }),
      ]),
    });
    await h.until(() => petSheetReady('codex'));
    await h.page.click('#pill');
    await h.grown();
    await h.run(600);
    const icons = await h.eval(() => [...document.querySelectorAll('#panel-list canvas.icon')].map((c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let best = null;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] === 0) continue;
        lit++;
        if (best === null || d[i + 3] > best[3]) best = [d[i], d[i + 1], d[i + 2], d[i + 3]];
      }
      return { mode: c.dataset.mode, best, lit };
    }));
    assert.equal(icons.length, 4);
    const [claude, opencode, codex, done] = icons;
    assert.ok(near({ r: claude.best[0], g: claude.best[1], b: claude.best[2] }, [217, 120, 87], 3) && claude.best[3] > 190, JSON.stringify(claude));
    assert.ok(near({ r: opencode.best[0], g: opencode.best[1], b: opencode.best[2] }, [139, 92, 246], 3) && Math.abs(opencode.best[3] - 102) <= 3, JSON.stringify(opencode));
    assert.ok(codex.lit > 40, 'the pet is drawn in the Codex icon');
    assert.ok(near({ r: done.best[0], g: done.best[1], b: done.best[2] }, [48, 209, 88], 3), JSON.stringify(done));
  });

  test('separators: between rows only, the same dither on each, drawn by theme', async () => {
    const h = await pageWith({ state: snap([session({ id: 'a' }), session({ id: 'b' }), session({ id: 'c' })]) });
    await h.page.click('#pill');
    await h.grown();
    await h.run(600);
    const seps = await h.eval(() => [...document.querySelectorAll('#panel-list canvas.sep')].map((c) => c.toDataURL()));
    assert.equal(seps.length, 2);
    assert.equal(seps[0], seps[1]);
    const ink = await h.eval(() => {
      const c = document.querySelector('#panel-list canvas.sep');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0) lit++;
      return { lit, white: d.some((v, i) => i % 4 === 0 && v === 255) };
    });
    assert.ok(ink.lit > 50 && ink.white, JSON.stringify(ink));
  });

  test('the menu\'s previews: drawn from the sheets while the menu shows, out of step', async () => {
    const h = await pageWith();
    await h.eval(() => {
      resetPetPreviews();
      PET_IDS.forEach((id, i) => menu.appendChild(petPreviewCanvas(id, i)));
      menu.hidden = false;
      kickAnim();
    });
    await h.until(() => PET_IDS.every(petSheetReady));
    await h.run(240);
    const got = await h.eval(() => [...menu.querySelectorAll('canvas.pet-preview')].map((c) => [c.width, c.height, c.toDataURL()]));
    assert.equal(got.length, 8);
    assert.equal(new Set(got.map((g) => g[2])).size, 8, 'eight different pictures');
    assert.ok(got.every(([w, hh]) => w === 15 && hh === 16));
  });
});
