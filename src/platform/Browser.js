// The page's own script: it runs the program's dialogue in the page's
// transcript and field, keeps the results file in the browser's storage and
// offers it, and on a site keeps the site for offline visits. What runs the
// program (timecalcProgram, platform/BrowserProgram.js) comes before it, in
// the same script element.
(() => {
  "use strict";
  // The script runs: the notice for a page whose script never ran goes.
  document.getElementById("unstarted").remove();
  const fileName = document.getElementById("results").download;
  const storageKey = "TimeCalc/" + fileName;
  const transcript = document.getElementById("transcript");
  const entry = document.getElementById("entry");
  const answerField = document.getElementById("answer");
  const results = document.getElementById("results");
  const copyButton = document.getElementById("copy");
  const shareButton = document.getElementById("share");
  const undoButton = document.getElementById("undo");
  const enterButton = document.getElementById("enter");
  const statusLine = document.getElementById("status");
  const keptNotice = document.getElementById("kept");
  const againNotice = document.getElementById("again");
  const restart = document.getElementById("restart");
  const stopped = document.getElementById("stopped");
  const updateNotice = document.getElementById("update");
  const storageNotice = document.getElementById("storage");
  const encoder = new TextEncoder();

  // The results file as bytes, kept in the browser's storage between visits.
  // Storage may be refused (private browsing, full, switched off): the dialogue
  // goes on, and the page says that the file will not outlive it.
  //
  // The file is stored as a string of one character a byte. A stored value
  // is this page's file only when it is one: not empty, and no character
  // above 0xFF. The file of the last review stays on offer for the page's
  // life even where storing it failed; an older stored file, which would
  // otherwise come back after a reload, is then removed.
  let unstoredFile = null;
  function fileOf(text) {
    if (text === null || text.length === 0) {
      return null;
    }
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) {
      const code = text.charCodeAt(i);
      if (code > 0xFF) {
        return null;
      }
      bytes[i] = code;
    }
    return bytes;
  }
  function textOf(bytes) {
    let text = "";
    for (let at = 0; at < bytes.length; at += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(at, at + 8192));
    }
    return text;
  }
  function loadStoredFile() {
    if (unstoredFile !== null) {
      return unstoredFile;
    }
    try {
      return fileOf(window.localStorage.getItem(storageKey));
    } catch (refused) {
      storageNotice.hidden = false;
      return null;
    }
  }
  function storeFile(bytes) {
    askForLastingStorage();
    try {
      window.localStorage.setItem(storageKey, textOf(bytes));
      unstoredFile = null;
    } catch (refused) {
      unstoredFile = bytes;
      storageNotice.hidden = false;
      keptNotice.hidden = true;
      try {
        window.localStorage.removeItem(storageKey);
      } catch (alsoRefused) {
        // Nothing is kept either way.
      }
    }
  }
  // Another tab's review replaced the stored file: a page with no run of its
  // own offers it too, and says where it came from. A page whose own run
  // saved a file keeps offering that one: its player's run stays theirs,
  // though the stored file, as a file in a folder, is the last save's.
  // Following other tabs takes the browser a few milliseconds to set up
  // (1.6 ms in Chromium with its CPU slowed as on a phone), so it starts
  // when the stored file is first read, just before: no file another tab
  // stores is missed in between.
  let ownRunSaved = false;
  let followingOtherTabs = false;
  function followOtherTabs() {
    if (followingOtherTabs) {
      return;
    }
    followingOtherTabs = true;
    window.addEventListener("storage", (event) => {
      if (event.key === storageKey && unstoredFile === null && !ownRunSaved) {
        const stored = fileOf(event.newValue);
        if (stored !== null && offerDownload(stored)) {
          sayWhatTheFileHolds(null);
          statusLine.textContent = "The " + fileName + " on offer is the one TimeCalc saved " +
            "in another tab.";
        }
      }
    });
  }
  // Text that stays as it is where it is the same: the page is not laid out
  // again, nor a screen reader told it again.
  function setText(element, text) {
    if (element.textContent !== text) {
      element.textContent = text;
    }
  }

  // A line beside the file on offer says what it holds: "times" (the review
  // saved it), "total" (the total too), "last" (the last run's, kept in this
  // browser), or nothing (the status line says where it came from).
  const holds = document.getElementById("holds");
  function sayWhatTheFileHolds(what) {
    holds.hidden = what === null;
    setText(holds, what === null ? "" : holds.dataset[what]);
  }

  // The results file on offer: its link, and where the browser can, a copy
  // to the clipboard and a share to another app (as on phones).
  // True when the file on offer changed.
  let shownFile = null;
  function offerDownload(bytes) {
    if (shownFile !== null && bytes.length === shownFile.length &&
        bytes.every((b, i) => b === shownFile[i])) {
      return false;
    }
    shownFile = bytes;
    if (results.href) {
      URL.revokeObjectURL(results.href);
    }
    results.href = URL.createObjectURL(new Blob([bytes], { type: "text/plain" }));
    results.hidden = false;
    // One notice says where the file lives: this browser, or (storage
    // refused) only this page.
    keptNotice.hidden = !storageNotice.hidden;
    copyButton.hidden = !(navigator.clipboard && navigator.clipboard.writeText);
    shareButton.hidden = !(navigator.canShare && navigator.canShare({ files: [sharedFile()] }));
    return true;
  }
  function sharedFile() {
    return new File([shownFile], fileName, { type: "text/plain" });
  }
  copyButton.addEventListener("click", () => {
    navigator.clipboard.writeText(new TextDecoder().decode(shownFile)).then(
      () => { statusLine.textContent = "Copied the text of " + fileName + " to the clipboard."; },
      () => {
        statusLine.textContent = "This browser did not let the page copy the text. Download " +
          fileName + " instead.";
      });
  });
  shareButton.addEventListener("click", () => {
    navigator.share({ files: [sharedFile()], title: fileName }).catch((refused) => {
      if (refused.name !== "AbortError") {
        statusLine.textContent = "This browser did not let the page share the file. Download " +
          fileName + " instead.";
      }
    });
  });

  // Where the browser grants it, storage that lasts: the file is not cleared
  // to make room for other sites. Asked once there is a file to keep.
  let lastingAsked = false;
  function askForLastingStorage() {
    if (!lastingAsked && navigator.storage && navigator.storage.persist) {
      lastingAsked = true;
      navigator.storage.persist().catch(() => {});
    }
  }

  // New text arrives as a node of its own, so that a screen reader is handed
  // what is new rather than the whole transcript again.
  function append(text, className) {
    if (className) {
      const span = document.createElement("span");
      span.className = className;
      span.textContent = text;
      transcript.appendChild(span);
    } else {
      transcript.appendChild(document.createTextNode(text));
    }
    keepEndInView();
  }

  // An answer is shown as typed, in the order its characters were typed, as
  // a terminal shows it: characters that would reorder the text around them
  // (a pasted right-to-left override) stay in the transcript's text but take
  // no part in its layout.
  const bidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
  function echo(text) {
    if (!bidiControls.test(text)) {
      append(text);
      return;
    }
    const shown = document.createElement("span");
    shown.className = "answer";
    for (const part of text.split(new RegExp("(" + bidiControls.source + ")"))) {
      if (bidiControls.test(part)) {
        const control = document.createElement("span");
        control.className = "control";
        control.textContent = part;
        shown.appendChild(control);
      } else if (part) {
        shown.appendChild(document.createTextNode(part));
      }
    }
    transcript.appendChild(shown);
    keepEndInView();
  }

  // A player never scrolls to answer. The transcript takes the height of
  // the screen (the visual viewport: less the on-screen keyboard, whatever
  // the zoom) that the page needs below it for what must be seen with it,
  // the file's links and the field with its buttons during a run, Start
  // again at the end; the page scrolls that whole block into view, and the
  // transcript shows its end. Done once a frame, however much arrives, and
  // whenever the screen changes size.
  let inViewToo = entry;
  function fitToScreen() {
    const screen = window.visualViewport;
    const top = screen ? screen.offsetTop : 0;
    const height = screen ? screen.height : window.innerHeight;
    const margin = 8;
    const lines = parseFloat(getComputedStyle(transcript).lineHeight) || 22;
    const below = inViewToo.getBoundingClientRect().bottom -
      transcript.getBoundingClientRect().bottom;
    transcript.style.maxHeight = Math.max(4 * lines, height - below - 2 * margin) + "px";
    // The block from the transcript's top to the end of what goes with it,
    // into view; where it cannot all be seen, its end, with the
    // transcript's last lines.
    const start = transcript.getBoundingClientRect();
    const end = inViewToo.getBoundingClientRect().bottom;
    const viewTop = top + margin;
    const viewBottom = top + height - margin;
    if (end > viewBottom) {
      window.scrollBy(0, Math.min(end - viewBottom, start.bottom - 2 * lines - viewTop));
    } else if (start.top < viewTop) {
      window.scrollBy(0, Math.max(start.top - viewTop, end - viewBottom));
    }
    transcript.scrollTop = transcript.scrollHeight;
  }
  let scrollPending = false;
  function keepEndInView() {
    if (!scrollPending) {
      scrollPending = true;
      requestAnimationFrame(() => {
        scrollPending = false;
        fitToScreen();
      });
    }
  }
  window.addEventListener("resize", keepEndInView);
  if (window.visualViewport) {
    window.visualViewport.addEventListener("resize", keepEndInView);
  }

  // The run in progress, kept for this tab (sessionStorage) and this copy of
  // the page (its folder): its answers. A run survives a reload, a visit to
  // the guide and back, and a phone that drops the tab and restores it: the
  // program asks the same questions for the same answers, so the page hands
  // them over again, from the first, to rebuild the run. The saves they
  // make are the run's own file as it was, and are not stored again
  // (another tab may have saved since). A run that ended keeps nothing, and
  // Start again starts from nothing. Where the browser keeps nothing, a
  // reload starts afresh.
  //
  // Each run has a name of its own, and the names of the runs that ended
  // are kept in the browser (localStorage): a browser may give a page shown
  // again from its back/forward cache the tab's storage as it was then
  // (Firefox does), and a run that ended in a page opened since is never
  // taken up again.
  const runKey = "TimeCalc/run in progress/" + location.pathname.replace(/[^/]*$/, "");
  const endedKey = "TimeCalc/ended runs";
  const resumedNotice = document.getElementById("resumed");
  function newRun() {
    return { name: Date.now().toString(36) + Math.random().toString(36).slice(2), answers: [] };
  }
  function endedRuns() {
    try {
      const names = JSON.parse(window.localStorage.getItem(endedKey));
      return Array.isArray(names) ? names : [];
    } catch (refused) {
      return [];
    }
  }
  // The run ended: the tab keeps nothing of it, and the browser its name.
  function forgetEnded(name) {
    keepRun({ answers: [] });
    try {
      const names = endedRuns().filter((other) => other !== name);
      window.localStorage.setItem(endedKey, JSON.stringify([...names, name].slice(-20)));
    } catch (refused) {
      // Only the tab's storage says that the run ended.
    }
  }
  function keptRun() {
    try {
      const kept = JSON.parse(window.sessionStorage.getItem(runKey));
      if (kept && typeof kept.name === "string" && !endedRuns().includes(kept.name) &&
          Array.isArray(kept.answers) &&
          kept.answers.every((answer) => typeof answer === "string")) {
        return { name: kept.name, answers: kept.answers };
      }
    } catch (refused) {
      // Nothing kept, or nothing this page can read.
    }
    return newRun();
  }
  function keepRun(run) {
    try {
      if (run.answers.length > 0) {
        window.sessionStorage.setItem(runKey, JSON.stringify(run));
      } else {
        window.sessionStorage.removeItem(runKey);
      }
    } catch (refused) {
      // The run lasts as long as the page.
    }
  }

  // The dialogue is over: it ended normally, or it stopped. The controls of
  // the dialogue are of no more use. The focus goes to the transcript, where
  // the total or the report is read; Start again takes a press of its own,
  // so that no Enter meant for the dialogue reaches it.
  function ended(normally, canRunAgain = true) {
    answerField.disabled = true;
    enterButton.disabled = true;
    undoButton.disabled = true;
    hint.hidden = true;
    setText(answerLabel, labels.over);
    overNotice.hidden = !normally;
    stopped.hidden = normally;
    resumedNotice.hidden = true;  // of a run that is over
    restart.hidden = !canRunAgain;
    againNotice.hidden = !canRunAgain;
    transcript.focus({ preventScroll: true });
    // What comes next in view: Start again, and what it keeps.
    inViewToo = canRunAgain ? restart.parentElement : stopped;
    keepEndInView();
  }

  // What the field's label says for each answer the program awaits, as the
  // program names it.
  const answerLabel = document.getElementById("answer-label");
  const labels = {
    firstCourse: answerLabel.textContent,
    course: answerLabel.dataset.course,
    review: answerLabel.dataset.review,
    pause: answerLabel.dataset.pause,
    over: answerLabel.dataset.over,
  };
  // After a question asked again, what it takes.
  const hint = document.getElementById("hint");
  const hints = { firstCourse: hint.dataset.first, course: hint.dataset.course };
  const overNotice = document.getElementById("over");

  // The page comes with the program's opening text in its transcript (the
  // build puts it there), so that it shows at once, before the program has
  // started. The first dialogue's program shows that text again: where it
  // is the same, it is already on the screen.
  let opening = transcript.textContent;

  // The program's bytes: base64 in a comment of the page, which a browser
  // reads far faster than a string in a script, decoded by the browser
  // itself where it can (Uint8Array.fromBase64).
  function programBytes() {
    const text = document.getElementById("program").content.firstChild.data;
    if (typeof Uint8Array.fromBase64 === "function") {
      return Uint8Array.fromBase64(text);
    }
    const decoded = atob(text);
    const bytes = new Uint8Array(decoded.length);
    for (let i = 0; i < decoded.length; ++i) {
      bytes[i] = decoded.charCodeAt(i);
    }
    return bytes;
  }

  // The program's steps, each handed to the session that is running.
  let session = null;  // the dialogue now running
  let program = null;  // the program, once it has started
  const decoder = new TextDecoder();
  function makeProgram() {
    return timecalcProgram(programBytes(), {
      show: (bytes) => session.show(decoder.decode(bytes)),
      save: (bytes) => session.save(bytes),
      awaiting: (answer, again) => session.awaiting(answer, again),
      end: (completed, failure) => session.end(completed, failure),
    });
  }
  // The program could not start, or it broke down: the page says so rather
  // than wait for answers that nothing reads.
  // A host whose security policy forbids compiling WebAssembly is told
  // apart by what the browser says of it: no run can start there, so none is
  // offered.
  const policyForbids = /Content.Security.Policy|\bCSP\b|unsafe-eval/i;
  function programFailed(failure) {
    program = null;
    if (opening) {  // shown by the page, never by the program
      transcript.textContent = "";
      opening = "";
    }
    const forbidden = policyForbids.test(String(failure));
    if (forbidden) {
      append("TimeCalc cannot run on this host: the host's security policy does not let " +
        "this page run the program TimeCalc is made of. Open TimeCalc from another address, " +
        "or download it and open the file on your device.\n", "error");
      append("(What the browser said: " + failure + ")\n", "detail");
    } else {
      append("TimeCalc could not run in this browser: " + failure + "\n", "error");
    }
    forgetEnded(session.name);
    session.over = true;
    ended(false, !forbidden);
  }

  // `onFirstQuestion` runs when the program first awaits an answer;
  // `resume` takes up the run that the tab kept, if there is one.
  function startSession(onFirstQuestion, resume = false) {
    stopped.hidden = true;
    restart.hidden = true;
    againNotice.hidden = true;
    overNotice.hidden = true;
    inViewToo = entry;
    setText(statusLine, "");
    answerField.disabled = false;
    enterButton.disabled = false;
    undoButton.disabled = true;  // nothing to undo before the first answer
    answerField.value = "";
    if (!opening) {
      transcript.textContent = "";
    }
    // A run that the tab kept is taken up where it was: its answers go first.
    // A new run leaves nothing of the one before in the tab.
    const run = resume ? keptRun() : newRun();
    if (!resume) {
      keepRun(run);
    }
    resumedNotice.hidden = run.answers.length === 0;
    let retaking = false;  // handing over the kept run's answers
    // The results file as the program saved it last. The stored one is read
    // after the first question and any answer given with the page's opening
    // (the browser's storage can take a few milliseconds to open), or when
    // the program saves its file, if that comes first.
    let fileLoaded = false;
    const loadFile = () => {
      if (!fileLoaded) {
        fileLoaded = true;
        followOtherTabs();
        const stored = loadStoredFile();
        if (stored !== null) {
          offerDownload(stored);
          sayWhatTheFileHolds("last");
        }
      }
    };
    setTimeout(loadFile);
    let savedOwnFile = false;
    session = {
      name: run.name,
      over: false,
      answers: run.answers,  // as the tab keeps them while the run goes on
      show(text) {
        if (opening) {
          const same = text === opening;
          opening = "";
          if (same) {
            return;
          }
          transcript.textContent = "";
        }
        append(text);
      },
      // The whole file, in place of the one before. Nothing: the page
      // never refuses it. Saved again by a kept run's answers, it is the
      // run's own file as it was: offered, not stored.
      save(bytes) {
        loadFile();
        savedOwnFile = true;
        ownRunSaved = true;
        // What the line said of the file before (saved in another tab,
        // copied) is of the older one.
        statusLine.textContent = "";
        if (!retaking) {
          storeFile(bytes);
        }
        offerDownload(bytes);
        return "";
      },
      awaiting(answer, again) {
        hint.hidden = !again || !(answer in hints);
        setText(hint, hint.hidden ? "" : hints[answer]);
        if (savedOwnFile) {
          sayWhatTheFileHolds(answer === "review" ? "times" : "total");
        }
        // Where u can undo nothing (the first course, the last pause), the
        // button is off.
        undoButton.disabled = answer === "firstCourse" || answer === "pause";
        setText(answerLabel, labels[answer]);
        if (onFirstQuestion) {
          onFirstQuestion();
          onFirstQuestion = null;
        }
      },
      end(completed, failure) {
        this.over = true;
        if (!completed) {
          append("TimeCalc: " + failure + "\n", "error");
        }
        forgetEnded(run.name);
        ended(completed);
      },
      answer(line) {
        if (this.over) {
          return;
        }
        run.answers.push(line);
        if (!retaking) {
          keepRun(run);
        }
        echo(line + "\n");
        try {
          program.answer(encoder.encode(line));
        } catch (failure) {
          programFailed(failure);
        }
      },
    };
    // The program is compiled at once, from the bytes in the page (no
    // fetch, not even of its own bytes). A start that fails, however it
    // fails (the browser has no WebAssembly, the host forbids compiling it,
    // the bytes are damaged), ends in programFailed.
    try {
      if (program === null) {
        program = makeProgram();
      }
      program.start();
    } catch (failure) {
      programFailed(failure);
      return;
    }
    // The kept answers again, as the tab keeps them already.
    retaking = true;
    for (const line of run.answers.splice(0)) {
      session.answer(line);
    }
    retaking = false;
  }

  // After an answer, the field has the focus (with a phone's keyboard),
  // whatever was tapped. Focusing has the browser bring the page's styles up
  // to date at once, so where the field has it already, it is left as it is.
  let focusComing = false;  // the frame that shows the first question gives it
  function keepFocus() {
    if (!focusComing && document.activeElement !== answerField) {
      answerField.focus();
    }
  }

  // Enter hands the line over; a paste of several lines gives an answer a
  // line, as on a console, and leaves an unfinished last line in the field.
  entry.addEventListener("submit", (event) => {
    event.preventDefault();
    const line = answerField.value;
    answerField.value = "";
    session.answer(line);
    keepFocus();
  });
  answerField.addEventListener("paste", (event) => {
    const pasted = event.clipboardData.getData("text");
    if (!/[\r\n]/.test(pasted)) {
      return;
    }
    event.preventDefault();
    const field = answerField;
    const text = field.value.slice(0, field.selectionStart) + pasted +
                 field.value.slice(field.selectionEnd);
    const lines = text.split(/\r\n|\n|\r/);
    field.value = lines.pop();
    lines.forEach((line) => session.answer(line));
  });
  // The one answer that is not digits, a tap away: handed over as if typed.
  undoButton.addEventListener("click", () => {
    session.answer("u");
    keepFocus();
  });
  restart.addEventListener("click", () => {
    startSession();
    answerField.focus();
  });

  // The field takes the focus once the first question is shown, in the frame
  // that shows it: focusing brings the page's styles up to date, which the
  // question need not wait for, nor an answer given before that frame.
  // The program's bytes come last in the page (below): it starts once they
  // are read.
  document.addEventListener("DOMContentLoaded", () => startSession(() => {
    focusComing = true;
    requestAnimationFrame(() => {
      focusComing = false;
      answerField.focus();
    });
  }, true));

  // Shown again from the browser's back/forward cache, the page may be
  // older than the run the tab kept (the run went on, or ended, in a page
  // opened since): it takes up the kept run, or a new one.
  window.addEventListener("pageshow", (event) => {
    if (!event.persisted || session === null || session.over) {
      return;
    }
    const kept = keptRun();
    if (kept.name !== session.name ||
        JSON.stringify(kept.answers) !== JSON.stringify(session.answers)) {
      startSession(null, true);
    }
    // Back at the run: the field, with the phone's keyboard.
    answerField.focus();
  });

  // Served from a site, the page keeps its files for offline visits, and asks
  // at each visit whether a new version was deployed: it then runs from the
  // next visit on. Offline, the question fails quietly. Where the site cannot
  // be kept at all (the worker refused, or a file of it missing on the host),
  // the page says so.
  if (document.querySelector('link[rel="manifest"]') && "serviceWorker" in navigator) {
    const workers = navigator.serviceWorker;
    const notKept = () => {
      document.getElementById("offline").hidden = workers.controller !== null;
    };
    const watch = (worker) => worker && worker.addEventListener("statechange", () => {
      if (worker.state === "redundant") {
        notKept();
      }
    });
    // A new version that took over from the one this page runs (its worker
    // takes over the pages at once): the page says so, and that it runs
    // from the next reload; the run goes on as it is.
    if (workers.controller !== null) {
      workers.addEventListener("controllerchange", () => {
        updateNotice.hidden = false;
      });
    }
    workers.register("sw.js").then((kept) => {
      watch(kept.installing);
      kept.addEventListener("updatefound", () => watch(kept.installing));
      return kept.update();
    }).catch(notKept);
  }
})();
