// Screenshots of what moves, in both themes, written to tests/page/artifacts to be looked at: the beam in
// its modes with the indicator, the speaking orb shut and open, the rows' icons with their separators,
// and every pet at the bar's and the menu's size. Each shot also checks that the thing shown is there.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, EMPTY_STATE, DEFAULT_CONFIG, artifact, held } from './harness.mjs';
import { installSpeechEngine } from './speech-engine.mjs';

const open = usePages();
const Q = { question: 'Ship it?', header: 'Release', options: ['Yes', 'No'], multiSelect: false };
const snap = (sessions, extra = {}) => ({ ...EMPTY_STATE, sessions, ...extra });

describe('screenshots', () => {
  for (const theme of ['dark', 'light']) {
    test('the first run with its rows, a refusal under a changed question, a call given up: ' + theme, async () => {
      const a = held();
      const t = held();
      const rows = (q) => snap([
        session({ id: 'a', title: 'kavel', pendingQuestion: q }),
        session({ id: 'b', title: 'battery glance', kind: 'codex' }),
      ]);
      const h = await open({
        colorScheme: theme, deviceScaleFactor: 2,
        answers: { get_config: () => ({ ...DEFAULT_CONFIG, theme, name: '' }), get_state: () => rows(Q), answer_question: a.answer, send_text: t.answer },
      });
      await h.grown();
      await h.run(600);
      assert.equal(await h.eval(() => document.querySelectorAll('.name-prompt, #panel-list > .row').length), 3);
      await h.page.screenshot({ path: artifact(`first-run-rows-${theme}.png`) });

      await h.page.keyboard.press('Escape');
      // The name prompt closed above the rows, and they moved up.
      await h.readyToPress('.q-option >> nth=1');
      await h.page.click('.q-option >> nth=1');
      await h.pointerAway();
      await h.emit('state', rows({ ...Q, question: 'Ship it now?', options: ['Now', 'Later'] }));
      a.calls[0].reject('the question has changed: look at it again');
      await h.page.click('.row >> nth=1', { position: { x: 120, y: 8 } });
      await h.run(1);
      await h.page.keyboard.type('go on');
      await h.page.keyboard.press('Enter');
      await h.run(60_000);
      await h.settle();
      assert.equal(await h.eval(() => [...document.querySelectorAll('.q-error, .text-error')].length), 2);
      await h.page.screenshot({ path: artifact(`refusal-and-given-up-${theme}.png`) });
    });

    test('beam, indicator, orb, rows and pets: ' + theme, async () => {
      const busy = snap([
        session({ id: 'a', kind: 'claude', title: 'kavel', anyBusy: true, pendingQuestion: Q }),
        session({ id: 'b', kind: 'codex', title: 'battery glance', anyBusy: true }),
        session({ id: 'c', kind: 'opencode', title: 'settings port', anyLive: true }),
        session({ id: 'd', kind: 'claude', title: 'old work', isLive: false, anyLive: false }),
      ], { claude: 'done', codex: 'running', opencode: 'done', pet: 'fireball' });
      const h = await open({
        init: installSpeechEngine, initArg: {}, colorScheme: theme, deviceScaleFactor: 3,
        answers: { get_config: () => ({ ...DEFAULT_CONFIG, theme, petAlways: true }), get_state: () => busy },
      });
      await h.until(() => petSheetReady('fireball'));
      await h.run(130);
      assert.equal(await h.eval(() => $('indicator').style.width), '87.5px');
      await h.page.screenshot({ path: artifact(`beam-question-indicator-${theme}.png`) });
      await h.eval(() => endVoice());
      await h.emit('state', snap([session({ anyBusy: true })], { claude: 'done', pet: 'fireball' }));
      await h.run(1300);
      await h.page.screenshot({ path: artifact(`beam-busy-${theme}.png`) });
      await h.eval(() => speakAloud('kavel from Claude is asking: Ship it? Option one: Yes. Option two: No.', null));
      await h.run(700);
      await h.page.screenshot({ path: artifact(`orb-shut-${theme}.png`) });
      await h.emit('state', busy);
      await h.eval(() => speakAloud('kavel from Claude is asking: Ship it? Option one: Yes. Option two: No.', null));
      await h.page.click('#voice');
      await h.grown();
      await h.run(1500);
      assert.equal(await h.eval(() => voiceState), 'speaking');
      await h.page.screenshot({ path: artifact(`orb-open-rows-${theme}.png`) });

      // Every pet at the bar's size (24 x 26) and the menu's (15 x 16), drawn the page's way.
      await h.eval(() => {
        endVoice();
        collapse();
      });
      await h.run(600);
      await h.page.setViewportSize({ width: 460, height: 40 });
      await h.eval(() => {
        const strip = document.createElement('div');
        strip.id = 'pet-strip';
        strip.style.cssText = 'position:fixed;inset:0;display:flex;gap:8px;align-items:center;padding:6px;' +
          'background:' + getComputedStyle(pill).backgroundColor + ';';
        pill.style.display = 'none';
        document.body.appendChild(strip);
        resetPetPreviews();
        PET_IDS.forEach((id, i) => {
          const big = document.createElement('canvas');
          big.dataset.pet = id;
          strip.appendChild(big);
          strip.appendChild(petPreviewCanvas(id, i));
        });
      });
      await h.until(() => PET_IDS.every(petSheetReady));
      await h.eval(() => {
        for (const c of document.querySelectorAll('#pet-strip canvas[data-pet]')) {
          const ctx = fitCanvas(c, BAR_PET_W, BAR_PET_H);
          drawPetFrame(ctx, c.dataset.pet, 2, 0, 0, BAR_PET_W, BAR_PET_H, 1);
        }
        menu.hidden = false;
        drawPetPreviews(0.25);
      });
      const drawn = await h.eval(() => [...document.querySelectorAll('#pet-strip canvas')].every((c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        return d.some((v, i) => i % 4 === 3 && v > 0);
      }));
      assert.equal(drawn, true, 'every pet drawn at both sizes');
      await h.page.screenshot({ path: artifact(`pets-${theme}.png`) });
    });
  }
});
