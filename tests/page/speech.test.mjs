// Speech output and phrases: the phrase table in both styles, spoken durations and names, the
// provider over a recording engine (voices, cancels, late ends, progress), muting and the voice state.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, DEFAULT_CONFIG } from './harness.mjs';
import { installSpeechEngine } from './speech-engine.mjs';

const open = usePages();

const VOICES = [
  { voiceURI: 'v-ada', name: 'Ada', lang: 'en-GB', default: false },
  { voiceURI: 'v-bo', name: 'Bo', lang: 'en-US', default: true },
];

const withEngine = (opts = {}) => open({ init: installSpeechEngine, initArg: { voices: VOICES, ...opts.engine }, ...opts });
const spoken = (h) => h.eval(() => window.__speech.spoken());
const engineLog = (h) => h.eval(() => window.__speech.log);

describe('phrases', () => {
  test('both styles, the four variants, a missing key or style, values filled once', async () => {
    const h = await open();
    const cases = [
      ['standard', 'questionBareNamed', { name: 'Ada', agent: 'Codex', question: 'Go?' }, 'Ada, Codex is asking: Go?'],
      ['pidgin', 'remindIdleNamed', { name: 'Ada', session: 'kavel', agent: 'Claude', mins: 'five minutes' },
        'Ada, kavel from Claude don sidon five minutes, e dey wait your next word.'],
      ['standard', 'finished', { session: 'kavel', agent: 'Claude' }, 'kavel from Claude finished. What would you like me to do next?'],
      ['pidgin', 'finishedBare', { agent: 'Codex' }, 'Codex don finish. Wetin you want make I do next?'],
      ['standard', 'saysNamed', { name: 'Ada', session: 's', agent: 'OpenCode', says: 'All green.' }, 'Ada, s from OpenCode says: All green.'],
      ['pidgin', 'questionBare', { agent: 'Codex', question: 'Go?' }, 'Codex dey ask: Go?'],
      ['standard', 'remindQuestionBare', { agent: 'Codex', mins: 'one minute' }, 'Codex has been waiting one minute for your answer.'],
      ['pidgin', 'hourOne', {}, 'pass one hour'],
      ['standard', 'hourMany', { n: 'two' }, 'over two hours'],
      ['pidgin', 'sample', {}, 'Na so I go sound when agent need you.'],
      ['standard', 'option', { n: 'three', label: 'Yes' }, 'Option three: Yes.'],
      // Missing and null values become nothing.
      ['standard', 'question', { agent: null, question: undefined }, ' from  is asking: '],
      ['klingon', 'sample', {}, 'This is how I will sound when an agent needs you.'],
      ['standard', 'nothing', { name: 'Ada' }, ''],
      // An agent's text holding placeholders is text, not another template.
      ['standard', 'questionBareNamed', { name: 'Ada', agent: '{name}', question: 'Is {name} or {session} {agent}?' },
        'Ada, {name} is asking: Is {name} or {session} {agent}?'],
    ];
    for (const [style, key, values, want] of cases) {
      const got = await h.eval(([st, k, v]) => {
        config.style = st;
        return phrase(k, v);
      }, [style, key, values]);
      assert.equal(got, want, style + ' ' + key);
    }
    const keys = await h.eval(() => [Object.keys(PHRASES.standard).sort(), Object.keys(PHRASES.pidgin).sort()]);
    assert.equal(keys[0].length, 26);
    assert.deepEqual(keys[0], keys[1], 'both styles have the same keys');
  });

  test('spoken durations, option words and agent names', async () => {
    const h = await open();
    const got = await h.eval(() => {
      const min = 60000;
      const out = {};
      config.style = 'standard';
      for (const [label, ms] of [['0s', 0], ['30s', 30000], ['89s', 89000], ['5m', 5 * min], ['10m', 10 * min],
        ['11m', 11 * min], ['59m', 59 * min], ['89m', 89 * min], ['150m', 150 * min], ['11h', 11 * 60 * min]]) {
        out[label] = spokenDuration(ms);
      }
      config.style = 'pidgin';
      out.pidgin89m = spokenDuration(89 * min);
      out.pidgin3h = spokenDuration(3 * 60 * min);
      out.options = [0, 1, 9, 10, 11].map(optionWord);
      out.agents = ['claude', 'codex', 'opencode', 'gemini cli', null].map(spokenAgentName);
      return out;
    });
    assert.deepEqual(got, {
      '0s': 'one minute', '30s': 'one minute', '89s': 'one minute', '5m': 'five minutes', '10m': 'ten minutes',
      '11m': '11 minutes', '59m': '59 minutes', '89m': 'over an hour', '150m': 'over two hours', '11h': 'over 11 hours',
      pidgin89m: 'pass one hour', pidgin3h: 'pass three hours',
      options: ['one', 'two', 'ten', '11', '12'],
      agents: ['Claude', 'Codex', 'OpenCode', 'gemini cli', ''],
    });
  });

  test('spoken session names: nickname first, blanks folded, long names cut at a late separator', async () => {
    const h = await open();
    const a30 = 'a'.repeat(30);
    const cases = [
      [{ nickname: '  scout ', title: 'kavel' }, 'scout'],
      [{ nickname: '   ', title: 'kavel' }, 'kavel'],
      [{ nickname: null, title: ' fix \t the\n  watchdog ' }, 'fix the watchdog'],
      [{ nickname: null, title: '' }, ''],
      [null, ''],
      // 45 characters, the last blank of the first 40 at index 30.
      [{ nickname: a30 + ' ' + 'b'.repeat(14) }, a30],
      // The only separator at index 5: the part before it is too short, so the name is cut at 40.
      [{ nickname: 'abcde-' + 'c'.repeat(39) }, 'abcde-' + 'c'.repeat(34)],
      // Separators left at the end of a cut are removed.
      [{ title: 'x'.repeat(25) + '/' + 'y'.repeat(13) + '.-' + 'z'.repeat(10) }, 'x'.repeat(25) + '/' + 'y'.repeat(13)],
      [{ title: 'name ending with dots...' }, 'name ending with dots'],
      // Exactly 40 stays whole; characters outside the basic plane count once.
      [{ title: '\u{1F600}'.repeat(40) }, '\u{1F600}'.repeat(40)],
      [{ title: '\u{1F600}'.repeat(41) }, '\u{1F600}'.repeat(40)],
    ];
    for (const [s, want] of cases) assert.equal(await h.eval((x) => spokenSessionName(x), s), want, JSON.stringify(s));
  });
});

describe('speech provider and layer', () => {
  test('voices: the engine\'s list once loaded, a change notice after the cache is refreshed', async () => {
    const h = await withEngine({ engine: { voicesLoaded: false } });
    assert.deepEqual(await h.eval(() => speech.voices().length), 0);
    const seen = await h.eval(() => {
      const out = [];
      speech.onVoicesChanged(() => out.push(speech.voices().map((v) => v.voiceURI)));
      window.__speech.loadVoices();
      return out;
    });
    assert.deepEqual(seen, [['v-ada', 'v-bo']]);
  });

  test('the chosen voice, and the default for an empty or uninstalled one', async () => {
    const h = await withEngine();
    const got = await h.eval(() => {
      const out = [];
      for (const uri of ['v-ada', '', 'v-gone', undefined]) {
        speech.setVoice(uri);
        speech.speak('hello', null);
        out.push(window.__speech.log.filter((e) => e.what === 'speak').at(-1).voice);
      }
      return out;
    });
    assert.deepEqual(got, ['v-ada', null, null, null]);
  });

  test('each line cancels the one before; a late end of the old line does not end the new one', async () => {
    const h = await withEngine();
    await h.eval(() => {
      speakAloud('first line', null);
      speakAloud('second line', null);
    });
    assert.deepEqual((await engineLog(h)).map((e) => e.what), ['cancel', 'speak', 'cancel', 'speak']);
    await h.eval(() => window.__speech.end(0));
    assert.equal(await h.eval(() => voiceState), 'speaking', 'the first line\'s end is stale');
    assert.equal(await h.eval(() => $('voice-line-text').textContent), 'second line');
    await h.eval(() => window.__speech.fail(0));
    assert.equal(await h.eval(() => voiceState), 'speaking');
    await h.eval(() => window.__speech.end(1));
    assert.equal(await h.eval(() => voiceState), null);
    assert.equal(await h.eval(() => $('voice').hidden), true);
  });

  test('the end callback is called once, whether the line ends, fails, or both', async () => {
    const h = await withEngine();
    const calls = await h.eval(() => {
      let n = 0;
      speech.speak('one', () => n++);
      window.__speech.end(0);
      window.__speech.fail(0);
      window.__speech.end(0);
      return n;
    });
    assert.equal(calls, 1);
  });

  test('progress: null without word reports, forward only, clamped; a cancel resets it', async () => {
    const h = await withEngine();
    const got = await h.eval(() => {
      const out = [];
      speech.speak('0123456789', null);
      out.push(speech.progress());
      window.__speech.boundary(0, 2, 3);
      out.push(speech.progress());
      window.__speech.boundary(0, 1, 1);
      out.push(speech.progress());
      window.__speech.boundary(0, 8, 9);
      out.push(speech.progress());
      speech.speak('abcd', null);
      window.__speech.boundary(0, 9, 0);
      out.push(speech.progress());
      window.__speech.boundary(1, 1);
      out.push(speech.progress());
      speech.cancel();
      out.push(speech.progress());
      return out;
    });
    assert.deepEqual(got, [null, 0.5, 0.5, 1, null, 0.25, null]);
  });

  test('muted: nothing is spoken and no speaking state shows; muting stops the line being spoken', async () => {
    const h = await withEngine();
    await h.eval(() => speakAloud('a line', null));
    assert.equal(await h.eval(() => voiceState), 'speaking');
    await h.eval(() => {
      speech.setMuted(true);
      endVoice();
    });
    assert.equal((await engineLog(h)).at(-1).what, 'cancel');
    const after = await h.eval(() => {
      const said = speech.speak('x', null);
      speakAloud('another', null);
      return { said, state: voiceState, hidden: $('voice').hidden, voiceClass: pill.classList.contains('voice') };
    });
    assert.deepEqual(after, { said: false, state: null, hidden: true, voiceClass: false });
    assert.deepEqual(await spoken(h), ['a line']);
  });

  test('muted from the settings on start', async () => {
    const h = await withEngine({ answers: { get_config: () => ({ ...DEFAULT_CONFIG, muted: true }) } });
    assert.equal(await h.eval(() => speech.speak('x', null)), false);
  });

  test('no engine, or an engine that throws: false, the state is left at once, the failure logged', async () => {
    const none = await open({ init: () => Object.defineProperty(window, 'speechSynthesis', { value: null, configurable: true }) });
    assert.deepEqual(await none.eval(() => {
      speakAloud('a line', null);
      return [speech.speak('x', null), voiceState];
    }), [false, null]);
    const h = await withEngine({ engine: { speakThrows: true } });
    assert.deepEqual(await h.eval(() => {
      speakAloud('a line', null);
      return voiceState;
    }), null);
    assert.ok(h.logs.some((l) => l.startsWith('speech failed:')), h.logs.join('\n'));
  });

  test('an engine that never reports the end: the speaking state ends after 2.5 s plus 60 ms a character', async () => {
    const h = await withEngine();
    await h.eval(() => speakAloud('x'.repeat(50), null));
    await h.run(5400);
    assert.equal(await h.eval(() => voiceState), 'speaking');
    await h.run(200);
    assert.equal(await h.eval(() => voiceState), null);
  });

  test('markup characters reach the engine as look-alikes, so no engine reads the line as markup', async () => {
    const h = await withEngine();
    await h.eval(() => speakAloud('<speak>Tom & Jerry</speak> a<b', null));
    assert.deepEqual(await spoken(h), ['\uff1cspeak\uff1eTom \uff06 Jerry\uff1c/speak\uff1e a\uff1cb']);
    assert.equal(await h.eval(() => $('voice-line-text').textContent), '<speak>Tom & Jerry</speak> a<b', 'shown as written');
  });

  test('while listening a line is held back; the overlay click while speaking opens the panel and speech goes on', async () => {
    const h = await withEngine();
    await h.eval(() => {
      setVoiceState('listening', LISTEN_NOTE);
      speakAloud('held', null);
    });
    assert.equal(await h.eval(() => voiceState), 'listening');
    assert.ok(h.logs.some((l) => l.startsWith('speak: held back while listening:')));
    await h.page.click('#voice');
    assert.equal(await h.eval(() => voiceState), null);
    assert.ok(h.logs.includes('listen: stopped'));
    await h.eval(() => speakAloud('a line', null));
    await h.page.click('#voice');
    await h.grown();
    assert.deepEqual(await h.eval(() => [voiceState, uiExpanded]), ['speaking', true]);
  });
});
