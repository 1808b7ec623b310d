// Themes, the colours the sheet keys on them, the layering of the surfaces, and screenshots of the
// mock page (tests/page/artifacts/, for looking at).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, artifact, EMPTY_STATE, DEFAULT_CONFIG } from './harness.mjs';

const open = usePages();
const theme = (h) => h.eval(() => document.documentElement.getAttribute('data-theme'));
const withTheme = (t) => ({ get_config: () => ({ ...DEFAULT_CONFIG, theme: t }) });

describe('theme', () => {
  test('the setting decides, and anything but light or dark follows the system', async () => {
    const cases = [['system', 'light', 'light'], ['system', 'dark', 'dark'], ['light', 'dark', 'light'],
      ['dark', 'light', 'dark'], ['Dark', 'light', 'light'], [undefined, 'dark', 'dark'], [42, 'light', 'light']];
    for (const scheme of ['light', 'dark']) {
      const h = await open({ colorScheme: scheme });
      for (const [setting, s, want] of cases.filter((c) => c[1] === scheme)) {
        await h.eval((t) => applyConfig({ ...config, theme: t }), setting);
        assert.equal(await theme(h), want, `${setting} under a ${s} system`);
      }
    }
  });

  test('the theme is in place before the settings arrive, and follows the system while the setting is system', async () => {
    let release;
    const gate = new Promise((r) => {
      release = r;
    });
    const h = await open({ colorScheme: 'light', answers: { get_config: () => gate.then(() => ({ ...DEFAULT_CONFIG, theme: 'system' })) } });
    assert.equal(await theme(h), 'light', 'no flash of the dark look before the settings');
    release();
    await h.settle();
    await h.page.emulateMedia({ colorScheme: 'dark' });
    await h.until(() => document.documentElement.getAttribute('data-theme') === 'dark');

    const fixed = await open({ colorScheme: 'dark', answers: withTheme('dark') });
    await fixed.page.emulateMedia({ colorScheme: 'light' });
    await fixed.until(() => !matchMedia('(prefers-color-scheme: dark)').matches);
    await fixed.run(5);
    assert.equal(await theme(fixed), 'dark', 'a fixed setting ignores the system');
  });

  test('light theme draws the bar label, the speaker and a full battery in the primary text colour', async () => {
    const colours = async (t, percent) => {
      const h = await open({
        answers: { ...withTheme(t), get_state: () => ({ ...EMPTY_STATE, battery: { percent, charging: false }, sessions: [session()] }) },
      });
      await h.page.click('#pill');
      await h.run(600);
      return h.eval(() => ['status', 'mute-btn', 'battery'].map((id) => getComputedStyle($(id)).color));
    };
    assert.deepEqual(await colours('light', 80), ['rgba(0, 0, 0, 0.88)', 'rgba(0, 0, 0, 0.88)', 'rgba(0, 0, 0, 0.88)']);
    assert.deepEqual(await colours('dark', 80), ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', 'rgb(255, 255, 255)']);
    assert.equal((await colours('light', 30))[2], 'rgb(178, 96, 0)');
    assert.equal((await colours('dark', 30))[2], 'rgb(255, 159, 10)');
    assert.equal((await colours('dark', 10))[2], 'rgb(255, 99, 88)');
  });

  test('a theme change re-renders the open panel, around a focused field too', async () => {
    const h = await open({ colorScheme: 'dark', answers: { ...withTheme('system'), get_state: () => ({ ...EMPTY_STATE, sessions: [session()] }) } });
    await h.page.click('#pill');
    await h.run(600);
    await h.eval(() => {
      document.querySelector('.row').marked = true;
    });
    await h.page.emulateMedia({ colorScheme: 'light' });
    await h.until(() => document.documentElement.getAttribute('data-theme') === 'light');
    assert.equal(await h.eval(() => document.querySelector('.row').marked), undefined, 'the list was rebuilt');
    await h.page.click('.row', { position: { x: 120, y: 8 } });
    await h.run(1);
    await h.eval(() => {
      document.activeElement.marked = true;
      document.querySelector('.sep, .row-top').marked = true;
    });
    await h.page.emulateMedia({ colorScheme: 'dark' });
    await h.until(() => document.documentElement.getAttribute('data-theme') === 'dark');
    assert.deepEqual(await h.eval(() => [document.querySelector('.sep, .row-top').marked, document.activeElement.marked]),
      [undefined, true], 'rebuilt, the focused field kept');
  });
});

describe('layering', () => {
  test('the bar stays above the open panel, and the menu above both', async () => {
    const h = await open({ answers: { get_state: () => ({ ...EMPTY_STATE, sessions: [session()] }) } });
    await h.page.click('#pill');
    await h.run(600);
    const got = await h.eval(() => {
      const mic = $('speak-btn').getBoundingClientRect();
      return {
        atMic: document.elementFromPoint(mic.x + mic.width / 2, mic.y + mic.height / 2).closest('#pill') !== null,
        z: ['menu', 'pill', 'panel'].map((id) => getComputedStyle($(id)).zIndex),
        bare: getComputedStyle(pill).backgroundColor,
        beam: getComputedStyle($('pill-beam')).display,
      };
    });
    assert.deepEqual(got, { atMic: true, z: ['100', '20', '10'], bare: 'rgba(0, 0, 0, 0)', beam: 'none' });
  });

  test('nothing under the menu reads through it, in either theme', async () => {
    for (const scheme of ['dark', 'light']) {
      const sessions = Array.from({ length: 4 }, (_, i) => session({ id: 'r' + i, title: 'row ' + i + ' with a long title', snippet: 'text under the menu '.repeat(5) }));
      const h = await open({ colorScheme: scheme, answers: { ...withTheme(scheme), get_state: () => ({ ...EMPTY_STATE, sessions }) } });
      await h.page.click('#pill');
      await h.run(600);
      await h.page.mouse.click(200, 70, { button: 'right' });
      await h.page.mouse.move(5, 5);
      await h.page.screenshot({ path: artifact(`menu-over-rows-${scheme}.png`) });
      // The menu's inside, clear of its rounded corners; the same menu over the rows and over none.
      const clip = await h.eval(() => {
        const r = menu.getBoundingClientRect();
        return { x: r.left + 8, y: r.top + 8, width: r.width - 16, height: r.height - 16 };
      });
      const overRows = await h.page.screenshot({ clip });
      await h.eval(() => {
        for (const c of panelList.children) c.style.visibility = 'hidden';
      });
      const overNothing = await h.page.screenshot({ clip });
      assert.ok(overRows.equals(overNothing), scheme);
      await h.close();
    }
  });

  test('the subagent toggle\'s look stays on the list: a menu switch item, also of class "toggle", keeps the menu\'s', async () => {
    const h = await open({ answers: { get_state: () => ({ ...EMPTY_STATE, sessions: [session({ children: [session({ id: 'c1' })] })] }) } });
    await h.page.click('#pill');
    await h.run(600);
    const got = await h.eval(() => {
      const item = document.createElement('div');
      item.className = 'menu-item toggle';
      item.textContent = 'Show pet always';
      menu.appendChild(item);
      menu.hidden = false;
      const look = (e) => {
        const cs = getComputedStyle(e);
        return [cs.marginLeft, cs.fontSize, cs.fontWeight];
      };
      return { item: look(item), subagents: look(panelList.querySelector('.toggle')) };
    });
    assert.deepEqual(got, { item: ['0px', '11px', '400'], subagents: ['24px', '10px', '600'] });
  });
});

describe('screenshots of the mock page', () => {
  test('open with the first-run prompt, open, the menu, and shut, light and dark', async () => {
    for (const scheme of ['dark', 'light']) {
      const h = await open({ bridge: false, clock: false, colorScheme: scheme, deviceScaleFactor: 2, viewport: { width: 620, height: 120 } });
      // The mock's settings have no name, so the panel opens by itself with the prompt.
      await h.until(() => uiExpanded && panelH > 0);
      // The mock does not resize the window; do what the native side does with each request.
      const grow = async () => {
        const height = await h.eval(() => panelH);
        assert.ok(height >= 132 && height <= 320);
        await h.page.setViewportSize({ width: 620, height });
        await h.until(() => panel.className === '');
        await h.eval(() => document.getAnimations().forEach((a) => a.finish()));
      };
      await grow();
      await h.page.screenshot({ path: artifact(`mock-open-prompt-${scheme}.png`) });
      await h.page.fill('.name-prompt input', 'Ada');
      await h.page.click('.name-prompt .send-btn');
      await grow();
      await h.page.screenshot({ path: artifact(`mock-open-${scheme}.png`) });
      await h.page.click('.toggle');
      await grow();
      await h.page.screenshot({ path: artifact(`mock-open-subagents-${scheme}.png`) });
      await h.page.click('.toggle');
      await grow();
      await h.page.mouse.click(200, 60, { button: 'right' });
      await h.page.screenshot({ path: artifact(`mock-menu-${scheme}.png`) });
      await h.page.keyboard.press('Escape');
      await h.page.click('#pill', { position: { x: 300, y: 22 } });
      await h.until(() => panel.hidden);
      await h.page.setViewportSize({ width: 620, height: 120 });
      await h.page.screenshot({ path: artifact(`mock-shut-${scheme}.png`) });
    }
  });
});
