// Drives the shell's bridge from the page and reports each observation back through it.
"use strict";
(function () {
  var k = window.__KAVEL__;
  // Taken before anything of the page is drawn: the theme the shell put on the root element.
  var themeAtStart = document.documentElement.getAttribute("data-theme");
  var violations = [];
  document.addEventListener("securitypolicyviolation", function (e) {
    violations.push(e.violatedDirective);
  });

  function report(step, detail) {
    return k.invoke("report", { step: step, detail: detail === undefined ? null : detail });
  }
  function settle(promise) {
    return promise.then(
      function (v) { return { resolved: v }; },
      function (e) { return { rejected: e }; });
  }
  function pause(ms) {
    return new Promise(function (r) { setTimeout(r, ms); });
  }

  async function run() {
    await report("bridge", {
      keys: Object.keys(k).sort(),
      frozen: Object.isFrozen(k),
      replaced: (function () { try { window.__KAVEL__ = {}; } catch (e) { /* strict mode throws */ } return window.__KAVEL__ !== k; })()
    });
    await report("add", await settle(k.invoke("add", { a: 2, b: 40, extra: "ignored" })));
    await report("fail", await settle(k.invoke("fail", { why: "no live terminal window for this session" })));
    await report("later", await settle(k.invoke("later", {})));
    await report("unknown", await settle(k.invoke("Add", { a: 1, b: 2 })));
    await report("missing", await settle(k.invoke("add", { a: 1 })));
    await report("not-object", await settle(k.invoke("add", [1, 2])));
    await report("no-reply", await settle(k.invoke("drop", {})));

    var ticks = [];
    var stop = k.listen("tick", function (payload) { ticks.push(payload); });
    await k.invoke("start_ticking", {});
    for (var i = 0; i < 100 && ticks.length < 2; i++) await pause(20);
    stop();
    await report("ticks", ticks);

    var opened = window.open("https://example.org/", "_blank");
    await report("window-open", opened === null);
    var before = location.href;
    location.href = "https://example.org/";
    await pause(300);
    location.href = "kavel://other/index.html";
    await pause(300);
    var frame = document.createElement("iframe");
    frame.src = "https://example.org/";
    document.body.appendChild(frame);
    await pause(300);
    var frameUrl = null;
    try { frameUrl = frame.contentWindow.location.href; } catch (e) { frameUrl = "cross-origin"; }
    await report("navigation", { before: before, after: location.href, frame: frameUrl });

    var image = document.getElementById("data-image");
    await report("csp", {
      inlineRan: window.__inlineRan === true,
      violations: violations,
      dataImage: image.complete && image.naturalWidth === 1,
      fetch: await settle(fetch("main.js").then(function () { return "fetched"; }, function () { return "refused"; }))
    });
    await report("done", null);
  }

  // Events as a test sends them: each "tick" is recorded; one that says so holds the page's script for a
  // while, or for ever; the one marked last sends the record back.
  function listenToTicks() {
    var ticks = [];
    k.listen("tick", function (payload) {
      ticks.push(payload.n);
      if (payload.hang) for (;;) { /* a page stuck in its script */ }
      if (payload.freeze) {
        var until = Date.now() + payload.freeze;
        while (Date.now() < until) { /* busy */ }
      }
      if (payload.last) report("ticks", ticks);
    });
  }

  window.addEventListener("DOMContentLoaded", function () {
    // The test says what this page is to do; a test that does not answer gets the bridge's whole road.
    k.invoke("scenario", { theme: themeAtStart }).then(function (scenario) {
      if (scenario === "ticks") {
        listenToTicks();
        report("listening", null);
      }
    }, function () {
      run().catch(function (e) { report("error", String(e && e.stack || e)); });
    });
  });
})();
