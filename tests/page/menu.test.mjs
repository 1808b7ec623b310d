// Settings on the page: the copy of the settings and its whole-record saves, the right-click menu with
// its sections and close rules, the mute button, the microphone placeholder, the first-run name prompt,
// and the cover list's menu section.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, session, held, EMPTY_STATE, DEFAULT_CONFIG } from './harness.mjs';
import { installSpeechEngine } from './speech-engine.mjs';

const open = usePages();

const KEYS = ['name', 'voiceUri', 'style', 'muted', 'theme', 'petAlways', 'remindMins', 'coverApps'];
// The user agents of the page's two web views: WebView2 on Windows, WebKitGTK on Linux.
const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0';
const LINUX_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15';
const voices = (n) => Array.from({ length: n }, (_, i) => ({ voiceURI: 'uri-' + i, name: 'Voice ' + i, lang: 'en-' + i, default: i === 0 }));

async function openPanel(opts = {}) {
  const h = await open({ ...opts, init: installSpeechEngine, initArg: { voices: opts.voices || [] } });
  await h.page.click('#pill');
  await h.run(600);
  return h;
}

const lastSave = async (h) => (await h.calls('set_config')).at(-1);
const menuTexts = (h) => h.eval(() => [...$('menu').children].map((c) => {
  const kind = c.classList.contains('menu-sep') ? '--' : c.classList.contains('menu-header') ? '#' :
    c.classList.contains('menu-note') ? '~' : c.classList.contains('toggle') ? (c.classList.contains('on') ? '[x]' : '[ ]') :
      c.classList.contains('active') ? '*' : '-';
  return kind === '--' ? kind : kind + ' ' + c.textContent;
}));
// Right-click on the notch at a point of the open panel's list.
const rightClick = (h, x = 200, y = 70) => h.page.mouse.click(x, y, { button: 'right' });
const clickItem = (h, text) => h.page.locator('#menu > *', { hasText: text }).first().click();

describe('settings copy', () => {
  test('stored values are normalised, and every change sends all eight keys with a whole-number interval', async () => {
    const h = await openPanel();
    const cases = [
      [{}, { voiceUri: '', style: 'standard', muted: false, theme: 'system', petAlways: false, remindMins: 5, coverApps: [] }],
      [{ remindMins: 7, theme: 'Dark', style: 'Pidgin' }, { remindMins: 5, theme: 'system', style: 'standard' }],
      [{ remindMins: null }, { remindMins: 5 }],
      [{ remindMins: '10' }, { remindMins: 5 }],
      [{ remindMins: 1.6 }, { remindMins: 2 }],
      [{ remindMins: 0 }, { remindMins: 0 }],
      [{ remindMins: 0.4 }, { remindMins: 0 }],
      [{ remindMins: 29.5, theme: 'light', style: 'pidgin' }, { remindMins: 30, theme: 'light', style: 'pidgin' }],
      [{ name: 42, muted: 'yes', petAlways: 1 }, { name: '', muted: false, petAlways: false }],
      [{ coverApps: [{ exe: ' Chrome.EXE ' }, { exe: 'chrome.exe', label: 'Chrome' }, { exe: '  ' }, { label: 'no exe' }, 'x',
        { exe: 'code.exe', label: ' Code ' }] },
      { coverApps: [{ exe: 'chrome.exe', label: 'chrome.exe' }, { exe: 'code.exe', label: 'Code' }] }],
      [{ coverApps: 'chrome.exe' }, { coverApps: [] }],
    ];
    for (const [stored, want] of cases) {
      await h.eval((c) => applyConfig(c), { name: 'Ada', ...stored });
      const before = await h.eval(() => config.muted);
      await h.page.click('#mute-btn');
      const saved = await lastSave(h);
      assert.deepEqual(Object.keys(saved).sort(), [...KEYS].sort(), JSON.stringify(stored));
      assert.ok(Number.isInteger(saved.remindMins));
      const expect = { name: 'Ada', voiceUri: '', style: 'standard', theme: 'system', petAlways: false, remindMins: 5, coverApps: [], ...want };
      delete expect.muted;
      const got = { ...saved };
      assert.equal(got.muted, !before);
      delete got.muted;
      assert.deepEqual(got, expect, JSON.stringify(stored));
    }
  });

  test('the first answer without a name opens the prompt; Enter saves the trimmed name; an empty one clears it', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {}, answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: '' }) } });
    await h.run(600);
    assert.equal(await h.eval(() => uiExpanded), true, 'the panel opened for the prompt');
    const prompt = () => h.eval(() => {
      const p = document.querySelector('.name-prompt');
      return p && [p.querySelector('.name-label').textContent, p.querySelector('input').placeholder, p.querySelector('input').value,
        document.activeElement === p.querySelector('input')].join('|');
    });
    assert.equal(await prompt(), 'What should I call you?|your name||true');
    assert.equal(await h.eval(() => $('panel-list').firstElementChild.className), 'name-prompt');
    await h.page.keyboard.type('  Grace ');
    await h.page.keyboard.press('Enter');
    assert.equal((await lastSave(h)).name, 'Grace');
    assert.equal(await prompt(), null);

    await rightClick(h);
    assert.equal((await menuTexts(h))[0], '- Change name (Grace)');
    await clickItem(h, 'Change name');
    assert.equal(await h.eval(() => $('menu').hidden), true);
    await h.run(30);
    assert.equal(await prompt(), 'What should I call you? (currently Grace)|your name|Grace|true');
    await h.page.fill('.name-prompt input', '   ');
    await h.page.click('.name-prompt .send-btn');
    assert.equal((await lastSave(h)).name, '');
    await rightClick(h);
    assert.equal((await menuTexts(h))[0], '- Set your name');

    // The first-run check happens once only.
    await h.eval(() => applyConfig({ name: '' }));
    assert.equal(await prompt(), null);
  });

  test('Escape closes the first-run prompt and the "Change name" prompt without saving', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {}, answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: '' }) } });
    await h.run(600);
    const prompt = () => h.eval(() => document.querySelector('.name-prompt') !== null);
    await h.page.keyboard.type('Gra');
    await h.page.keyboard.press('Escape');
    assert.equal(await prompt(), false);
    assert.deepEqual(await h.calls('set_config'), [], 'nothing saved: the next start asks again');
    assert.equal(await h.eval(() => [uiExpanded, document.activeElement === document.body].join()), 'true,true');

    await h.eval(() => applyConfig({ ...config, name: 'Ada' }));
    await rightClick(h);
    await clickItem(h, 'Change name');
    await h.run(30);
    await h.page.keyboard.press('End');
    await h.page.keyboard.type('line');
    await h.page.keyboard.press('Escape');
    assert.equal(await prompt(), false);
    assert.deepEqual(await h.calls('set_config'), []);
    await rightClick(h);
    await clickItem(h, 'Change name');
    await h.run(30);
    assert.equal(await h.eval(() => document.querySelector('.name-prompt input').value), 'Ada', 'the typed text went with it');
  });

  test('on a first run the rows show beside the prompt, however late the state comes after the prompt\'s focus', async () => {
    let answerState = null;
    const h = await open({
      init: installSpeechEngine, initArg: {},
      answers: {
        get_config: () => ({ ...DEFAULT_CONFIG, name: '' }),
        get_state: () => new Promise((resolve) => {
          answerState = resolve;
        }),
      },
    });
    await h.run(600);
    assert.equal(await h.eval(() => document.activeElement.dataset.inputKey), 'name');
    answerState({ ...EMPTY_STATE, sessions: Array.from({ length: 3 }, (_, i) => session({ id: 'n' + i, title: 'row ' + i })) });
    await h.settle();
    const got = await h.eval(() => ({
      count: $('session-count').textContent,
      list: [...$('panel-list').children].map((c) => c.classList[0]),
      focus: document.activeElement.dataset.inputKey,
    }));
    assert.deepEqual(got, {
      count: '3 sessions', list: ['name-prompt', 'stats-row', 'row', 'sep', 'row', 'sep', 'row', 'list-tail'], focus: 'name',
    });
  });

  test('a failed settings answer leaves the defaults and no prompt', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {}, answers: { get_config: () => { throw new Error('unreadable'); } } });
    await h.run(600);
    assert.equal(await h.eval(() => uiExpanded), false);
    assert.deepEqual(await h.calls('get_state'), [{}], 'the state is still asked for');
    assert.deepEqual(await h.eval(() => config), {
      name: '', voiceUri: '', style: 'standard', muted: false, theme: 'system', petAlways: false, remindMins: 5, coverApps: [],
    });
  });
});

describe('menu', () => {
  test('its texts in order, with the voice list capped at 20 and the active choices marked', async () => {
    const h = await openPanel({
      userAgent: WINDOWS_AGENT,
      voices: voices(25),
      answers: { get_config: () => ({ ...DEFAULT_CONFIG, voiceUri: 'uri-3', theme: 'light', remindMins: 10 }), get_state: () => ({ ...EMPTY_STATE, pet: 'rocky' }) },
    });
    await h.emit('foreground', { exe: 'Firefox.EXE', label: 'Firefox' });
    await rightClick(h);
    const texts = await menuTexts(h);
    const voiceItems = texts.filter((t) => /Voice \d+ \(en-\d+\)$/.test(t));
    assert.equal(voiceItems.length, 20);
    assert.equal(voiceItems[3], '* Voice 3 (en-3)');
    assert.deepEqual(texts.filter((t) => !/Voice \d+ \(en-\d+\)$/.test(t)), [
      '- Change name (Ada)', '[ ] Pidgin phrasing',
      '--', '# Theme', '- System', '* Light', '- Dark',
      '--', '# Voice', '~ installed Windows voices only; add a language pack for more',
      '--', '# Waiting reminders', '- Off', '- Every 2 minutes', '- Every 5 minutes', '* Every 10 minutes', '- Every 30 minutes',
      '~ at most 3 per waiting session',
      '--', '# Allowed to cover the notch', '[ ] Firefox (firefox.exe)',
      '~ switched on, the notch stops sitting on top of that application while it is in front',
      '--', '# Pet', '[ ] Show pet always',
      '- bsod', '- codex', '- dewey', '- fireball', '- null-signal', '* rocky', '- seedy', '- stacky',
      '--', '- Quit Kavel',
    ]);
    const pets = await h.eval(() => [...document.querySelectorAll('#menu .with-pet')].map((p) => {
      const c = p.querySelector('canvas.pet-preview');
      return c ? c.width + 'x' + c.height : 'none';
    }));
    assert.deepEqual(pets, Array(8).fill('15x16'));
    assert.deepEqual(await h.eval(() => [...document.querySelectorAll('#menu .toggle')].map((t) =>
      [t.getAttribute('role'), t.getAttribute('aria-checked'), t.querySelector('.toggle-label').textContent].join())), [
      'switch,false,Pidgin phrasing', 'switch,false,Firefox (firefox.exe)', 'switch,false,Show pet always',
    ]);
  });

  test('without system voices, the note says so; before any foreground report the cover note invites one', async () => {
    const h = await openPanel({ userAgent: WINDOWS_AGENT });
    await rightClick(h);
    const texts = await menuTexts(h);
    assert.deepEqual(texts.slice(texts.indexOf('# Voice'), texts.indexOf('# Voice') + 3), [
      '# Voice', '~ no system voices found', '~ installed Windows voices only; add a language pack for more',
    ]);
    assert.ok(texts.includes('~ switch to an application, then right-click here to add it'));
  });

  test('voices without a URI (WebKitGTK\'s) are told apart by name and language; the note names Windows only there', async () => {
    const flite = ['kal', 'slt', 'rms', 'awb'].map((name) => ({ voiceURI: '', name, lang: 'en-US', default: name === 'kal' }));
    const h = await openPanel({ voices: flite, userAgent: LINUX_AGENT });
    await rightClick(h);
    const voiceSection = async () => {
      const t = await menuTexts(h);
      return t.slice(t.indexOf('# Voice') + 1, t.indexOf('# Waiting reminders') - 1);
    };
    assert.deepEqual(await voiceSection(), [
      '- kal (en-US)', '- slt (en-US)', '- rms (en-US)', '- awb (en-US)', '~ installed system voices only',
    ], 'the default setting marks none of them');
    await clickItem(h, 'slt');
    assert.equal((await lastSave(h)).voiceUri, 'slt (en-US)');
    assert.deepEqual(await voiceSection(), [
      '- kal (en-US)', '* slt (en-US)', '- rms (en-US)', '- awb (en-US)', '~ installed system voices only',
    ]);
    assert.equal(await h.eval(() => window.__speech.log.filter((e) => e.what === 'speak').at(-1).voiceName), 'slt');
  });

  test('switches and choices change the setting, save the whole record and rebuild the menu', async () => {
    const h = await openPanel({ voices: voices(3) });
    await rightClick(h);
    await clickItem(h, 'Pidgin phrasing');
    assert.equal((await lastSave(h)).style, 'pidgin');
    assert.ok((await menuTexts(h)).includes('[x] Pidgin phrasing'), 'the menu stays open, rebuilt');
    assert.deepEqual(await h.eval(() => window.__speech.spoken()), ['Na so I go sound when agent need you.']);

    await clickItem(h, 'Voice 2');
    assert.equal((await lastSave(h)).voiceUri, 'uri-2');
    assert.deepEqual(await h.eval(() => window.__speech.log.filter((e) => e.what === 'speak').at(-1).voice), 'uri-2');

    await clickItem(h, 'Light');
    assert.equal((await lastSave(h)).theme, 'light');
    assert.equal(await h.eval(() => document.documentElement.dataset.theme), 'light');

    await clickItem(h, 'Off');
    assert.equal((await lastSave(h)).remindMins, 0);
    assert.ok((await menuTexts(h)).includes('~ no spoken reminders and no waiting pulse'));

    await clickItem(h, 'Show pet always');
    assert.equal((await lastSave(h)).petAlways, true);

    await clickItem(h, 'dewey');
    assert.deepEqual(await h.calls('choose_pet'), [{ id: 'dewey' }]);
    assert.equal(await h.eval(() => state.pet), 'dewey');
    assert.ok((await menuTexts(h)).includes('* dewey'));

    for (const save of await h.calls('set_config')) assert.deepEqual(Object.keys(save).sort(), [...KEYS].sort());
    await clickItem(h, 'Quit Kavel');
    assert.deepEqual(await h.calls('quit'), [{}]);
    assert.equal(await h.eval(() => uiExpanded), true, 'clicks in the menu never reach the notch');
  });

  test('opening: off the notch only closes; on the shut notch it opens the panel with the menu centred', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {} });
    await h.clearLog();
    await h.page.mouse.click(160, 20, { button: 'right' });
    assert.equal(await h.eval(() => [uiExpanded, $('menu').hidden, $('menu').className].join()), 'true,false,centered');
    const cover = (await h.log()).filter((e) => e.cmd === 'set_cover' || e.cmd === 'set_expanded').map((e) => e.cmd + ' ' + JSON.stringify(e.args));
    assert.deepEqual(cover, [
      'set_cover {"exe":"","interacting":true}', 'set_expanded {"expanded":true,"height":132}', 'set_cover {"exe":"","interacting":true}',
    ]);
    await h.run(600);
    assert.equal(await h.eval(() => $('menu').style.maxHeight), '80px', 'open height 132, less 40 and 12');

    // Outside the painted silhouette (the corner beside the slanted wall) nothing opens, an open menu closes.
    assert.equal(await h.eval(() => document.elementFromPoint(3, 128) === document.body), true);
    await h.page.mouse.click(3, 128, { button: 'right' });
    assert.equal(await h.eval(() => [uiExpanded, $('menu').hidden].join()), 'false,true', 'the menu had opened the panel: it closes again');
    await h.run(600);
    await h.page.mouse.click(3, 40, { button: 'right' });
    assert.equal(await h.eval(() => [uiExpanded, $('menu').hidden].join()), 'false,true', 'on the shut window\'s empty part nothing opens');
  });

  test('closing: Escape, a press outside, the lost focus; the panel it opened stays while a reply is being typed', async () => {
    const h = await open({
      init: installSpeechEngine, initArg: {},
      answers: { get_state: () => ({ ...EMPTY_STATE, sessions: [session({ id: 'w', awaitingInput: true })] }) },
    });
    const shownOpen = () => h.eval(() => [$('menu').hidden ? 'menu shut' : 'menu shown', uiExpanded ? 'open' : 'shut'].join(', '));
    await h.page.mouse.click(160, 20, { button: 'right' });
    await h.run(600);
    await h.page.keyboard.press('Escape');
    assert.equal(await shownOpen(), 'menu shut, shut');
    await h.run(600);

    await h.page.click('#pill');
    await h.run(600);
    await rightClick(h);
    assert.equal(await shownOpen(), 'menu shown, open');
    await h.page.keyboard.press('Escape');
    assert.equal(await shownOpen(), 'menu shut, open', 'a menu opened on an open notch leaves it open');
    await h.page.keyboard.press('Escape');
    assert.equal(await shownOpen(), 'menu shut, shut', 'then Escape closes the panel');
    await h.run(600);

    await h.shrunk();  // the shut window, so the point lies on the bar
    // A reply typed before: its field is on screen, with its draft, when the panel opens again.
    await h.eval(() => {
      const key = 'text:' + state.sessions[0].id;
      revealed.set(key, true);
      drafts.set(key, 'half a reply');
    });
    await h.page.mouse.click(160, 20, { button: 'right' });
    await h.until(() => innerHeight > 44);
    await h.run(600);
    await h.page.mouse.click(100, 100);
    assert.equal(await shownOpen(), 'menu shut, open', 'a press outside closes the menu; the draft keeps the panel');
    await rightClick(h);
    await h.eval(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await shownOpen(), 'menu shut, open');
    await h.page.fill('.text-input', '');
    await h.eval(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await shownOpen(), 'menu shut, shut', 'losing the focus with nothing typed closes the panel');
  });

  test('one press on the notch while the menu that opened the panel is up closes both, and does nothing more', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {}, answers: { get_state: () => ({ ...EMPTY_STATE, sessions: [session()] }) } });
    const presses = [
      ['a click on the bar', () => h.page.mouse.click(310, 20)],
      // Beside the centred menu, which covers the middle of the panel.
      ['a right-click in the panel', () => rightClick(h, 100, 90)],
      ['a click on a row', () => h.page.mouse.click(100, 90)],
    ];
    for (const [i, [name, press]] of presses.entries()) {
      if (i > 0) await h.shrunk();
      await h.page.mouse.click(160, 20, { button: 'right' });
      await h.grown();
      await h.run(600);
      assert.equal(await h.eval(() => [$('menu').hidden, $('menu').className].join()), 'false,centered');
      await h.clearLog();
      await press();
      await h.run(600);
      const sizes = (await h.calls('set_expanded')).map((a) => (a.expanded ? 'open' : 'shut'));
      assert.deepEqual([await h.eval(() => [uiExpanded, $('menu').hidden, selectedId].join()), sizes], ['false,true,', ['shut']], name);
    }
    // The press after it is a press of its own again.
    await h.shrunk();
    await h.page.mouse.click(160, 20);
    assert.equal(await h.eval(() => uiExpanded), true);
  });

  test('a menu opens at its top, however far the last one was scrolled', async () => {
    const h = await openPanel({ voices: voices(12) });
    await rightClick(h);
    await h.eval(() => {
      $('menu').scrollTop = 10000;
    });
    assert.ok(await h.eval(() => $('menu').scrollTop > 0));
    await h.page.keyboard.press('Escape');
    await rightClick(h);
    assert.equal(await h.eval(() => $('menu').scrollTop), 0);
    assert.equal(await h.eval(() => $('menu').firstElementChild.getBoundingClientRect().top > $('menu').getBoundingClientRect().top), true,
      'the name item is in view');
  });

  test('at the pointer: kept clear of the walls and the bottom, and re-clamped when the height changes', async () => {
    const h = await openPanel({ voices: voices(3) });
    await rightClick(h, 570, 60);
    const place = () => h.eval(() => {
      const b = $('menu').getBoundingClientRect();
      return { left: parseFloat($('menu').style.left), top: parseFloat($('menu').style.top), maxH: $('menu').style.maxHeight, w: b.width, h: b.height, panelH };
    });
    const p = await place();
    const edge = await h.eval(() => listInsetFor(panelH) + 4);
    assert.equal(p.maxH, (p.panelH - 16) + 'px');
    assert.equal(p.left, 620 - p.w - edge);
    assert.equal(p.top, Math.max(4, p.panelH - p.h - 12));
    await rightClick(h, 40, 30);
    assert.equal((await place()).left, edge, 'never nearer the wall than its inset');
    await h.emit('state', { ...EMPTY_STATE, sessions: [session({ id: 'a' }), session({ id: 'b' })] });
    const q = await place();
    assert.ok(q.panelH > p.panelH);
    assert.equal(q.maxH, (q.panelH - 16) + 'px');
  });
});

describe('mute button and microphone placeholder', () => {
  test('mute flips, stops what is being said, shows its state twice, saves, and never toggles the panel', async () => {
    const h = await openPanel();
    const view = () => h.eval(() => {
      const b = $('mute-btn');
      return [b.classList.contains('muted'), b.title, b.getAttribute('aria-label'), b.getAttribute('aria-pressed')].join('|');
    });
    assert.equal(await view(), 'false|Voice is on. Click to mute.|Voice is on. Click to mute.|false');
    await h.eval(() => speakAloud('a line being said', null));
    await h.page.click('#mute-btn');
    assert.equal(await view(), 'true|Voice is muted. Click to turn voice back on.|Voice is muted. Click to turn voice back on.|true');
    assert.equal((await lastSave(h)).muted, true);
    assert.equal(await h.eval(() => [voiceState, $('voice').hidden].join()), ',true', 'the speaking state is taken down');
    assert.equal(await h.eval(() => speech.speak('x', null)), false);
    await h.page.click('#mute-btn');
    assert.equal(await view(), 'false|Voice is on. Click to mute.|Voice is on. Click to mute.|false');
    assert.equal(await h.eval(() => uiExpanded), true);
  });

  test('the microphone explains itself for 1600 ms, restarted by a new press, and opens nothing', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {} });
    const mic = () => h.eval(() => [$('speak-btn').classList.contains('show-tag'), $('speak-tag').textContent,
      $('speak-btn').title, $('speak-btn').getAttribute('aria-disabled')].join('|'));
    assert.equal(await mic(), 'false|Coming soon|Tap to speak (coming soon)|true');
    await h.page.click('#speak-btn', { force: true });
    assert.equal(await mic(), 'true|Coming soon|Tap to speak (coming soon)|true');
    assert.ok(h.logs.includes('speak: not implemented yet'));
    assert.equal(await h.eval(() => uiExpanded), false, 'the click never reaches the bar');
    await h.run(1000);
    await h.page.click('#speak-btn', { force: true });
    await h.run(1599);
    assert.equal((await mic()).split('|')[0], 'true');
    await h.run(1);
    assert.equal((await mic()).split('|')[0], 'false');
  });
});

describe('cover list in the menu', () => {
  test('the application in front is offered; on, it is listed and saved before the decision is sent; off, it goes', async () => {
    const h = await openPanel({ answers: { get_config: () => ({ ...DEFAULT_CONFIG, coverApps: [{ exe: 'code.exe', label: '' }] }) } });
    await h.emit('foreground', { exe: 'CHROME.exe', label: 'Google Chrome' });
    await rightClick(h);
    const section = async () => {
      const t = await menuTexts(h);
      return t.slice(t.indexOf('# Allowed to cover the notch') + 1, t.indexOf('# Pet') - 1);
    };
    assert.deepEqual(await section(), [
      '[ ] Google Chrome (chrome.exe)', '[x] code.exe (code.exe)',
      '~ switched on, the notch stops sitting on top of that application while it is in front',
    ]);
    await h.clearLog();
    await clickItem(h, 'Google Chrome');
    assert.deepEqual((await h.log()).filter((e) => e.what === 'invoke').map((e) => e.cmd), ['set_config', 'set_cover']);
    assert.deepEqual((await lastSave(h)).coverApps, [{ exe: 'code.exe', label: 'code.exe' }, { exe: 'chrome.exe', label: 'Google Chrome' }]);
    assert.deepEqual((await h.calls('set_cover')).at(-1), { exe: 'chrome.exe', interacting: true });
    assert.deepEqual(await section(), [
      '[x] code.exe (code.exe)', '[x] Google Chrome (chrome.exe)',
      '~ switched on, the notch stops sitting on top of that application while it is in front',
    ]);
    await clickItem(h, 'code.exe');
    assert.deepEqual((await lastSave(h)).coverApps, [{ exe: 'chrome.exe', label: 'Google Chrome' }]);

    // A new application in front while the menu is open: the offer follows it.
    await h.emit('foreground', { exe: 'Slack.exe' });
    assert.deepEqual((await section())[0], '[ ] slack.exe (slack.exe)');
  });

  test('names from outside are text in the menu: application labels, voice names, the user\'s name', async () => {
    const evil = '<img src=x onerror="window.__owned=1">';
    const h = await openPanel({
      voices: [{ voiceURI: 'v', name: evil, lang: evil }],
      answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: evil }) },
    });
    await h.emit('foreground', { exe: 'x.exe', label: evil });
    await rightClick(h);
    const got = await h.eval(() => ({ markup: document.querySelectorAll('#menu img').length, dirs: [...document.querySelectorAll('#menu .menu-item')].every((i) => i.dir === 'auto') }));
    assert.deepEqual(got, { markup: 0, dirs: true });
    const texts = await menuTexts(h);
    assert.ok(texts.includes('- Change name (' + evil + ')'));
    assert.ok(texts.includes('- ' + evil + ' (' + evil + ')'));
    assert.ok(texts.includes('[ ] ' + evil + ' (x.exe)'));
  });
});

describe('saves the native side refuses', () => {
  const REFUSED = '~ Not saved: disk full (os error 28). Back to the settings saved before.';

  test('the name field takes no more than the native side stores; a stored value past it is cut or dropped', async () => {
    const h = await open({ init: installSpeechEngine, initArg: {}, answers: { get_config: () => ({ ...DEFAULT_CONFIG, name: '' }) } });
    await h.run(600);
    assert.equal(await h.eval(() => document.activeElement.maxLength), 1000);
    await h.page.keyboard.insertText('n'.repeat(1001));
    await h.page.keyboard.press('Enter');
    assert.equal((await lastSave(h)).name, 'n'.repeat(1000));

    // A settings file written by hand.
    await h.eval(() => applyConfig({
      name: '\u{1F600}'.repeat(1001), voiceUri: 'v'.repeat(1001), coverApps: [{ exe: 'x'.repeat(257) + '.exe' }, { exe: 'ok.exe' }],
    }));
    await h.page.click('#mute-btn');
    const saved = await lastSave(h);
    assert.equal(saved.name, '\u{1F600}'.repeat(1000), 'cut by characters, never inside one');
    assert.equal(saved.voiceUri, '', 'a cut identifier would name no voice');
    assert.deepEqual(saved.coverApps, [{ exe: 'ok.exe', label: 'ok.exe' }]);
  });

  test('a refused save puts the page back to the saved settings and says so in the menu; the next change is saved', async () => {
    let refusing = false;
    const h = await openPanel({
      voices: voices(3),
      answers: {
        set_config: () => {
          if (refusing) throw new Error('disk full (os error 28)');
        },
      },
    });
    await h.emit('foreground', { exe: 'chrome.exe', label: 'Google Chrome' });
    const saved = await h.eval(() => JSON.parse(JSON.stringify(config)));
    const changes = [
      ['Pidgin phrasing', () => h.eval(() => [config.style, $('menu').querySelector('.toggle').classList.contains('on')].join())],
      ['Light', () => h.eval(() => [config.theme, document.documentElement.dataset.theme].join())],
      ['Voice 2', () => h.eval(() => config.voiceUri)],
      ['Off', () => h.eval(() => config.remindMins)],
      ['Google Chrome', () => h.eval(() => [config.coverApps.length, $('menu').querySelectorAll('.toggle.on').length].join())],
      ['Show pet always', () => h.eval(() => config.petAlways)],
    ];
    for (const [item, shown] of changes) {
      await rightClick(h);
      const before = await shown();
      refusing = true;
      await clickItem(h, item);
      await h.settle();
      assert.deepEqual(await h.eval(() => JSON.parse(JSON.stringify(config))), saved, item);
      assert.deepEqual(await shown(), before, item + ': the menu shows the saved setting');
      assert.equal((await menuTexts(h))[0], REFUSED, item);
      refusing = false;
      await h.page.keyboard.press('Escape');
      await rightClick(h);
      assert.equal((await menuTexts(h))[0], '- Change name (Ada)', item + ': the menu said it once');
      await h.page.keyboard.press('Escape');
    }

    refusing = true;
    await h.page.click('#mute-btn');
    await h.settle();
    assert.equal(await h.eval(() => [config.muted, $('mute-btn').classList.contains('muted')].join()), 'false,false');
    refusing = false;
    await rightClick(h);
    assert.equal((await menuTexts(h))[0], REFUSED, 'a refusal outside the menu is told when it opens');
    await clickItem(h, 'Dark');
    await h.settle();
    assert.deepEqual(await lastSave(h), { ...saved, theme: 'dark' }, 'nothing refused is sent again');
    assert.equal((await menuTexts(h))[0], '- Change name (Ada)');
  });

  test('only the newest record\'s answer decides: a refusal of an older one while a newer one is on its way changes nothing', async () => {
    const hold = held();
    const h = await openPanel({ answers: { set_config: hold.answer } });
    await rightClick(h);
    await clickItem(h, 'Pidgin phrasing');
    await clickItem(h, 'Light');
    assert.equal(hold.calls.length, 2);
    hold.calls[0].reject(new Error('disk full (os error 28)'));
    await h.settle();
    hold.calls[1].resolve();
    await h.settle();
    assert.equal(await h.eval(() => [config.style, config.theme].join()), 'pidgin,light');
    assert.equal((await menuTexts(h))[0], '- Change name (Ada)');

    await clickItem(h, 'Dark');
    await clickItem(h, 'Pidgin phrasing');
    hold.calls[2].resolve();
    await h.settle();
    hold.calls[3].reject(new Error('disk full (os error 28)'));
    await h.settle();
    assert.equal(await h.eval(() => [config.style, config.theme].join()), 'pidgin,dark', 'back to the newest saved record');
    assert.equal((await menuTexts(h))[0], REFUSED);
  });
});
