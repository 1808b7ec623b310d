// The notch silhouette: outline strings, shaping a surface, insets, the open class and the width animation.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages } from './harness.mjs';

const open = usePages();

// The clip as the browser holds it, compared with the clip the expected path data gives.
const clipOf = (h, id) => h.eval((i) => getComputedStyle(document.getElementById(i)).clipPath, id);
const clipFor = (h, d) => h.eval((data) => {
  const probe = document.createElement('div');
  probe.style.clipPath = "path('" + data + "')";
  return probe.style.clipPath;
}, d);

describe('outline', () => {
  test('the worked outlines, and the closed form is the open one plus " Z"', async () => {
    const h = await open();
    const cases = [
      [320, 44, 0, 'M 0,0 A 26,26 0 0 1 26,26 L 27.64,29.68 Q 34,44 49.67,44 L 270.33,44 Q 286,44 292.36,29.68 L 294,26 A 26,26 0 0 1 320,0'],
      [620, 320, 0, 'M 0,0 A 26,26 0 0 1 26,26 L 63.57,302.16 Q 66,320 84,320 L 536,320 Q 554,320 556.43,302.16 L 594,26 A 26,26 0 0 1 620,0'],
      [320, 44, 150, 'M 150,0 A 26,26 0 0 1 176,26 L 177.64,29.68 Q 184,44 199.67,44 L 420.33,44 Q 436,44 442.36,29.68 L 444,26 A 26,26 0 0 1 470,0'],
      // A 1 px wide box: the fillets shrink to half the width, the slant and the corners to nothing.
      [1, 44, 0, 'M 0,0 A 0.5,0.5 0 0 1 0.5,0.5 L 0.5,44 Q 0.5,44 0.5,44 L 0.5,44 Q 0.5,44 0.5,44 L 0.5,0.5 A 0.5,0.5 0 0 1 1,0'],
      // A very short box: the fillets shrink to the height and the corners to the wall.
      [320, 10, 0, 'M 0,0 A 10,10 0 0 1 10,10 L 10,10 Q 18,10 26,10 L 294,10 Q 302,10 310,10 L 310,10 A 10,10 0 0 1 320,0'],
    ];
    for (const [w, hgt, x0, want] of cases) {
      const [walls, closed] = await h.eval(([a, b, c]) => [notchWallsData(a, b, c), notchPathData(a, b, c)], [w, hgt, x0]);
      assert.equal(walls, want, `${w} x ${hgt} at ${x0}`);
      assert.equal(closed, want + ' Z');
    }
  });

  test('any box gives well-formed path data with no edge along the top', async () => {
    const h = await open();
    const bad = await h.eval(() => {
      const out = [];
      for (const w of [1, 2, 3, 17, 52, 53, 54, 100, 320, 383, 384, 620, 1280]) {
        for (const hh of [1, 2, 5, 25, 26, 27, 44, 120, 132, 240, 286, 320, 640]) {
          const d = notchWallsData(w, hh);
          const tokens = d.split(' ');
          const shape = tokens.filter((t) => /^[A-Z]$/.test(t)).join('');
          const numbers = tokens.filter((t) => !/^[A-Z]$/.test(t)).flatMap((t) => t.split(','));
          const finite = numbers.every((n) => /^-?\d+(\.\d{1,2})?$/.test(n) && Number.isFinite(Number(n)));
          // The only points on y = 0 are the two ends: the start and the last fillet's end.
          const points = d.match(/-?[\d.]+,-?[\d.]+/g);
          const onTop = points.filter((p) => p.endsWith(',0') && !p.startsWith('0,') && p !== w + ',0');
          if (shape !== 'MALQLQLA' || !finite || onTop.length > 0) out.push([w, hh, d]);
        }
      }
      return out;
    });
    assert.deepEqual(bad, []);
  });

  test('slant, bottom radius and list inset', async () => {
    const h = await open();
    const got = await h.eval(() => ({
      slant: [44, 132, 240, 286, 640].map(slantFor),
      radius: [44, 132].map((x) => Math.round(bottomRadiusFor(x) * 100) / 100),
      inset: [44, 100, 132, 150, 240, 320].map(listInsetFor),
      monotonic: Array.from({ length: 700 }, (_, i) => listInsetFor(i)).every((v, i, a) => i === 0 || v >= a[i - 1]),
    }));
    assert.deepEqual(got.slant.map((v) => Math.round(v * 100) / 100), [8, 18.48, 33.6, 40, 40]);
    assert.deepEqual(got.radius, [15.67, 18]);
    assert.deepEqual(got.inset, [34, 40, 45, 47, 60, 66]);
    assert.equal(got.monotonic, true);
  });
});

describe('shaping the surfaces', () => {
  test('the shut notch fills its 320 px window; centred in a wider box with the bar inset riding the edge', async () => {
    const h = await open();
    assert.equal(await clipOf(h, 'pill'), await clipFor(h, await h.eval(() => notchPathData(320, 44, 0))));
    assert.equal(await h.eval(() => pill.style.getPropertyValue('--bar-inset')), '34px');
    await h.page.setViewportSize({ width: 620, height: 44 });
    await h.until(() => barInset === '184px');
    assert.equal(await clipOf(h, 'pill'), await clipFor(h, await h.eval(() => notchPathData(320, 44, 150))));
    assert.equal(await h.eval(() => [pill.style.getPropertyValue('--bar-inset'), getComputedStyle($('collapsed-ui')).paddingLeft].join()), '184px,184px');
  });

  test('a box narrower than the painted width is painted at its own width; an empty box is left alone', async () => {
    const h = await open({ viewport: { width: 620, height: 44 } });
    await h.eval(() => setShapeW(620));
    await h.page.setViewportSize({ width: 500, height: 44 });
    await h.until(() => innerWidth === 500 && pill.style.clipPath.includes('500'));
    assert.equal(await clipOf(h, 'pill'), await clipFor(h, await h.eval(() => notchPathData(500, 44, 0))));
    const untouched = await h.eval(() => {
      const before = pill.style.clipPath;
      pill.style.width = '0px';
      applyShape(pill);
      const after = pill.style.clipPath;
      pill.style.width = '';
      return before === after;
    });
    assert.equal(untouched, true);
  });

  test('the bar is open from 384 painted pixels', async () => {
    const h = await open({ viewport: { width: 620, height: 44 } });
    const open383 = await h.eval(() => {
      setShapeW(383);
      return pill.classList.contains('open');
    });
    const open384 = await h.eval(() => {
      setShapeW(384);
      return [pill.classList.contains('open'), getComputedStyle($('status')).display !== 'none'];
    });
    assert.equal(open383, false);
    assert.deepEqual(open384, [true, true], 'the status word shows with the open bar');
  });

  test('the width animation: eased steps on the 33 ms frame timer, which stops with the last step', async () => {
    const h = await open({ viewport: { width: 620, height: 44 } });
    await h.eval(() => animateShape(620, 220));
    assert.deepEqual(await h.timers(), ['interval']);
    await h.run(132);  // four frames: p = 0.6, ease-out 0.84
    assert.equal(await h.eval(() => shapeW), 572);
    await h.run(99);
    assert.equal(await h.eval(() => [shapeW, pill.classList.contains('open')].join()), '620,true');
    assert.deepEqual(await h.timers(), []);
    await h.eval(() => animateShape(320, 200));
    await h.run(99);  // three frames: p = 0.495, ease-in 0.245
    assert.equal(await h.eval(() => shapeW), 546);
    await h.run(200);
    assert.equal(await h.eval(() => [shapeW, pill.classList.contains('open')].join()), '320,false');
    assert.deepEqual(await h.timers(), []);
  });

  test('with reduced motion the width changes in one step and no frame timer runs', async () => {
    const h = await open({ viewport: { width: 620, height: 44 }, reducedMotion: 'reduce' });
    await h.eval(() => animateShape(620, 220));
    assert.equal(await h.eval(() => shapeW), 620);
    assert.deepEqual(await h.timers(), []);
  });
});
