// The study views (?study): what the adapter holds and what the frame wrote,
// beside the picture, for any frame of the show. The program runs unseen up
// to the frame in the address and waits there; the views are drawn from
// views of the program's memory (the four planes, the DAC, the frame's
// pixels, which step and frame last wrote each byte), taken anew whenever
// the memory has grown. The address keeps the view state:
//   ?study&answer=1&frame=2480&view=planes
//   ?study&answer=1&frame=0&find=dac:37     (the first frame after 0 where entry 37 changes)
// window.brenthalyStudy = {frame, hash, blocks, view, note} follows the frame shown
// (note: the current chapter's note).
'use strict';

// The address of the study view of a frame, for the player's "How is this
// done?" (any page may call it): brenthalyStudyLink({answer, frame}).
window.brenthalyStudyLink = function ({answer = 0, frame = 0} = {}) {
  return `${location.pathname}?study&answer=${encodeURIComponent(answer)}&frame=${Math.max(0, Math.floor(frame))}`;
};

(function () {
  const params = new URLSearchParams(location.search);
  if (!params.has('study') || params.has('test') || !window.Module) return;
  const kViews = ['memory', 'planes', 'palette', 'ports', 'registers', 'compare', 'scanned', 'timeline', 'history'];
  const kPortNames = {
    0x3c0: 'attr', 0x3c2: 'misc', 0x3c4: 'seq idx', 0x3c5: 'seq', 0x3c7: 'dac ridx', 0x3c8: 'dac widx',
    0x3c9: 'dac', 0x3ce: 'gfx idx', 0x3cf: 'gfx', 0x3d4: 'crtc idx', 0x3d5: 'crtc', 0x3da: 'status', 0x10: 'bios',
  };
  const kPortColours = {
    0x3c0: '#f0f', 0x3c2: '#fff', 0x3c4: '#6f6', 0x3c5: '#6f6', 0x3c7: '#f66', 0x3c8: '#f66', 0x3c9: '#f66',
    0x3ce: '#6ff', 0x3cf: '#6ff', 0x3d4: '#ff6', 0x3d5: '#ff6', 0x3da: '#999', 0x10: '#fa0',
  };

  document.body.classList.add('study');
  const root = document.createElement('div');
  root.id = 'study';
  root.innerHTML = `
    <div id="study-controls">
      <button data-do="frame-1" title="Left">&#9664; frame</button>
      <button data-do="frame+1" title="Right">frame &#9654;</button>
      <button data-do="step-1" title="Shift+Left">&#9664;&#9664; step</button>
      <button data-do="step+1" title="Shift+Right">step &#9654;&#9654;</button>
      <button data-do="play" title="Space">play</button>
      <button data-do="change:palette" title="P">next palette change</button>
      <button data-do="change:start" title="S">next start change</button>
      <button data-do="change:register" title="R">next register change</button>
      <button data-do="mark-a" title="A">A = this frame</button>
      <label>frame <input id="study-goto" type="number" min="0" step="1"></label>
      <label title="dac:N, port:3c9, port:3d4:0c, vram:PLANE:OFFSET, mode; a leading - searches back">find
        <input id="study-find" type="text" placeholder="dac:37" size="14"></label>
      <button data-do="find-back" title="Shift+F">&#9664; find</button>
      <button data-do="find-on" title="F">find &#9654;</button>
    </div>
    <div id="study-status">Loading&hellip;</div>
    <div id="study-said" class="said"></div>
    <div id="study-note" class="note"><b id="study-note-title"></b> <span id="study-note-text"></span>
      <button id="study-show-me" title="N">show me</button></div>
    <div id="study-views">
      <div class="study-box"><h3>Picture</h3><canvas id="study-picture"></canvas><div id="study-picture-hover" class="hover"></div></div>
      <div class="study-box"><div id="study-tabs"></div><div id="study-view"></div><div id="study-hover" class="hover"></div></div>
    </div>`;
  document.body.prepend(root);
  const statusLine = root.querySelector('#study-status');
  const tabs = root.querySelector('#study-tabs');
  const viewBox = root.querySelector('#study-view');
  const hoverLine = root.querySelector('#study-hover');
  const pictureCanvas = root.querySelector('#study-picture');
  const pictureHover = root.querySelector('#study-picture-hover');
  const gotoBox = root.querySelector('#study-goto');
  const findBox = root.querySelector('#study-find');
  const saidLine = root.querySelector('#study-said');
  const noteTitle = root.querySelector('#study-note-title');
  const noteText = root.querySelector('#study-note-text');
  findBox.value = params.get('find') || '';

  const state = {
    view: kViews.includes(params.get('view')) ? params.get('view') : 'memory',
    frame: null,        // the JSON of the frame shown
    memory: null,       // {planes, dac, pixels, width, height, writerSteps, writerFrames} pointers
    views: null,        // typed-array views of the program's memory over them
    buffer: null,       // the memory those views are of
    steps: [],          // [{label, frame, shows}]
    commands: [],
    busy: true,
    aim: null,          // the frame asked for last, while the program goes there
    playing: false,
    a: null,            // the A frame of a comparison
    lastView: 0,        // when the view was last drawn
    index: null,        // the whole run's index: pointers and the notes
    portFilter: {port: '', register: '', value: '', kind: 'all', beam: 'all'},
    selected: -1,       // the port access selected (list and raster)
    zoom: 1,            // the raster's
    showReads: false,   // the memory view's mark of the blocks read
    byte: {plane: 0, offset: 0},  // the history view's byte
    entry: 0,                     // and DAC entry
  };
  window.brenthalyStudy = {frame: null, hash: null, blocks: null, view: state.view, note: ''};

  // --- Views of the program's memory -----------------------------------------------------
  function heap() { return window.Module.HEAPU8; }
  function memoryViews() {
    const m = state.memory;
    const buffer = heap().buffer;
    if (state.views && state.buffer === buffer) return state.views;
    state.buffer = buffer;
    state.views = {
      planes: new Uint8Array(buffer, m.planes, 4 * 65536),
      dac: new Uint8Array(buffer, m.dac, 768),
      pixels: new Uint8Array(buffer, m.pixels, m.width * m.height),
      writerSteps: m.writerSteps ? new Uint16Array(buffer, m.writerSteps, 4 * 65536) : null,
      writerFrames: m.writerFrames ? new Uint32Array(buffer, m.writerFrames, 4 * 65536) : null,
    };
    const s = m.scan;
    if (s && s.pixels) {
      state.views.scan = {
        pixels: new Uint8Array(buffer, s.pixels, m.width * m.height),
        palette: new Uint8Array(buffer, s.palette, 768),
        mask: s.mask ? new Uint8Array(buffer, s.mask, m.width * m.height) : null,
        lines: s.lines ? new Uint8Array(buffer, s.lines, s.lineCount * s.lineBytes) : null,
      };
    }
    const x = state.index;
    if (x) {
      state.views.timeline = new Uint32Array(buffer, x.timeline, x.frames * x.fields);
      state.views.dacs = new Uint8Array(buffer, x.dacs, x.frames * 768);
      state.views.dacBits = new Uint8Array(buffer, x.dacBits, x.frames * 32);
      state.views.runs = new Uint32Array(buffer, x.runs, x.runCount * 3);
      state.views.runBegins = new Uint32Array(buffer, x.runBegins, x.frames + 1);
      state.views.keys = new Uint32Array(buffer, x.keys, x.keyCount);
      state.views.keyBegins = new Uint32Array(buffer, x.keyBegins, x.frames + 1);
    }
    return state.views;
  }
  function colours(dac) {
    const out = new Uint32Array(256);
    for (let i = 0; i < 256; ++i) {
      const r = Math.round(dac[3 * i] * 255 / 63), g = Math.round(dac[3 * i + 1] * 255 / 63);
      const b = Math.round(dac[3 * i + 2] * 255 / 63);
      out[i] = 0xff000000 | b << 16 | g << 8 | r;
    }
    return out;
  }
  function bit(hex, n) { return (parseInt(hex.substr((n >> 3) * 2, 2), 16) >> (n & 7)) & 1; }
  function hex2(v) { return v.toString(16).padStart(2, '0'); }
  function label(step) {
    if (state.frame && state.frame.labels[step]) return state.frame.labels[step];
    return step > 0 && state.steps[step - 1] ? state.steps[step - 1].label : '';
  }
  // A quantity in one base, the other on hover.
  function num(v, hex = false, digits = 2) {
    const span = document.createElement('span');
    span.textContent = hex ? '0x' + v.toString(16).padStart(digits, '0') : String(v);
    span.title = hex ? `${v} decimal` : `0x${v.toString(16)} hexadecimal`;
    return span;
  }
  // The chapter and its note at frame n.
  function noteAt(n) {
    if (!state.index) return null;
    let found = null;
    for (const c of state.index.notes) if (c.frame <= n) found = c;
    return found;
  }

  // --- What the program calls ----------------------------------------------------------------
  window.Module.study = {
    steps(list) { state.steps = list; },
    index(index) { state.index = index; state.views = null; },
    frame(json, memory) {
      // While playing, a frame without its events keeps the last one's for
      // the views: the picture follows every frame, the views when they can.
      const keep = !json.events && state.frame && state.frame.events;
      if (keep) { json.ports = state.frame.ports; json.eventsOf = state.frame.eventsOf ?? state.frame.frame; }
      state.frame = json;
      state.memory = memory;
      state.views = null;
      state.busy = state.commands.length > 0;
      if (!state.busy) state.aim = null;
      if (!json.events && !keep) json.eventsOf = null;
      if (json.events) state.selected = -1;
      const note = noteAt(json.frame);
      window.brenthalyStudy = {frame: json.frame, hash: json.hash, blocks: json.blocks, view: state.view,
                              note: note ? note.note : ''};
      keepAddress();
      const now = performance.now();
      const full = !state.playing || (json.events && now - state.lastView > 500);
      if (full) state.lastView = now;
      render(full);
    },
    command() { return state.commands.length > 0 ? state.commands.shift() : null; },
    searching(from, what) {
      state.busy = true;
      saidLine.textContent = `Going to ${what}…`;
    },
    ended(code, message) {
      state.busy = false;
      statusLine.textContent = code === 0 ? 'The show has ended.' : `The show ended: ${message || code}`;
    },
  };

  // Commands go to the program as text ("goto:N", "move:N", "find:COND",
  // "change:WHAT", "play", "pause"), read there once. A move counts from
  // where the program is going, so presses made while a frame is being made
  // add up; the steps' keys count from there too.
  function send(command) {
    state.commands.push(command);
    if (command !== 'play' && command !== 'pause') state.busy = true;
    const at = aim();
    if (command.startsWith('goto:')) state.aim = Number(command.slice(5));
    else if (command.startsWith('move:')) state.aim = Math.min(state.frame.last, Math.max(0, at + Number(command.slice(5))));
    else state.aim = null;
  }
  // The frame the program is going to, as far as the page knows.
  function aim() {
    return state.busy && state.aim !== null && state.aim !== undefined ? state.aim : state.frame.frame;
  }
  function go(what) {
    if (!state.frame) return;
    const n = aim();
    if (what === 'frame-1') send('move:-1');
    else if (what === 'frame+1') {
      if (n < state.frame.last) send('move:1');
      else saidLine.textContent = `Frame ${n} is the show's last frame.`;
    }
    else if (what === 'step+1') {
      const next = state.steps.find((s) => s.frame > n);
      if (next) send(`goto:${next.frame}`);
    } else if (what === 'step-1') {
      const earlier = state.steps.filter((s) => s.frame < n);
      if (earlier.length > 0) send(`goto:${earlier[earlier.length - 1].frame}`);
    } else if (what === 'play') {
      state.playing = !state.playing;
      send(state.playing ? 'play' : 'pause');
      root.querySelector('[data-do="play"]').textContent = state.playing ? 'pause' : 'play';
    } else if (what.startsWith('change:')) send(what);
    else if (what === 'mark-a') markA();
    else if (what === 'find-on' || what === 'find-back') find(what === 'find-back');
    else if (what === 'show-me') showMe();
  }
  function find(reverse) {
    let text = findBox.value.trim();
    if (!text) { findBox.focus(); return; }
    if (reverse) text = text.startsWith('-') ? text.slice(1) : '-' + text;
    send(`find:${text}`);
    if (state.view === 'timeline') render();
  }
  function showMe() {
    const note = state.frame && noteAt(state.frame.frame);
    if (!note) return;
    for (const mark of note.marks.split(',').filter(Boolean)) {
      if (mark === 'reads') state.showReads = true;
      if (mark.startsWith('ports:')) {
        const v = mark.slice(6);
        state.portFilter = {port: '', register: '', value: '', kind: 'all', beam: 'all'};
        if (['retrace', 'display', 'blanking'].includes(v)) state.portFilter.beam = v; else state.portFilter.port = v;
      }
    }
    state.view = note.view;
    if (note.showFrame !== state.frame.frame) send(`goto:${note.showFrame}`); else render();
  }
  root.querySelector('#study-show-me').addEventListener('click', () => go('show-me'));
  findBox.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') { event.preventDefault(); find(event.shiftKey); }
  });
  for (const button of root.querySelectorAll('#study-controls button')) {
    button.addEventListener('click', () => go(button.dataset.do));
  }
  gotoBox.addEventListener('change', () => {
    const n = Math.floor(Number(gotoBox.value));
    if (Number.isFinite(n) && n >= 0) send(`goto:${n}`);
  });
  window.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement || event.ctrlKey || event.altKey || event.metaKey) return;
    const keys = {ArrowLeft: event.shiftKey ? 'step-1' : 'frame-1', ArrowRight: event.shiftKey ? 'step+1' : 'frame+1',
                  Space: 'play', KeyP: 'change:palette', KeyS: 'change:start', KeyR: 'change:register', KeyA: 'mark-a',
                  KeyF: event.shiftKey ? 'find-back' : 'find-on', KeyN: 'show-me'};
    const what = keys[event.code];
    if (!what) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    go(what);
  }, true);

  function keepAddress() {
    const p = new URLSearchParams(location.search);
    p.set('frame', String(state.frame.frame));
    p.set('view', state.view);
    p.delete('find');
    history.replaceState(null, '', `${location.pathname}?${p.toString().replace(/^study=&?/, 'study&').replace(/&study=(&|$)/, '&study$1')}`);
  }

  for (const name of kViews) {
    const tab = document.createElement('button');
    tab.textContent = name;
    tab.dataset.view = name;
    tab.addEventListener('click', () => setView(name));
    tabs.append(tab);
  }

  function setView(name) {
    state.view = name;
    window.brenthalyStudy = {...window.brenthalyStudy, view: name};
    if (state.frame) { keepAddress(); render(); }
  }

  // --- Drawing ---------------------------------------------------------------------------------
  function canvas(width, height, scale = 1) {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    c.style.width = `${width * scale}px`;
    c.style.height = `${height * scale}px`;
    return c;
  }
  function put(c, words) {
    const context = c.getContext('2d');
    const image = context.createImageData(c.width, c.height);
    new Uint32Array(image.data.buffer).set(words);
    context.putImageData(image, 0, 0);
    return context;
  }

  function render(full = true) {
    const f = state.frame;
    const step = label(f.step);
    statusLine.replaceChildren(`frame ${f.frame} of 0 to ${f.last} · ${f.t.toFixed(3)} s · ${step} · shown from `,
        num(f.shownStart), ` (panning ${f.shownPanning}) · taken over for the next frame: `, num(f.start),
        ` (panning ${f.panning}) · ${f.events ? f.ports.length + ' port accesses' : 'playing'} · hash ${f.hash}` +
        `${state.a ? ` · A = frame ${state.a.frame}` : ''}`);
    if (!state.busy) saidLine.textContent = f.note ? f.note + '.' : '';
    const note = noteAt(f.frame);
    noteTitle.textContent = note ? note.title + ':' : '';
    noteText.textContent = note ? note.note : '';
    gotoBox.value = String(f.frame);
    for (const tab of tabs.children) tab.classList.toggle('on', tab.dataset.view === state.view);
    renderPicture();
    if (!full) return;
    viewBox.replaceChildren();
    hoverLine.textContent = '';
    ({memory: renderMemory, planes: renderPlanes, palette: renderPalette, ports: renderPorts,
      registers: renderRegisters, compare: renderCompare, scanned: renderScanned, timeline: renderTimeline,
      history: renderHistory})[state.view]();
  }

  function renderPicture() {
    const f = state.frame;
    const v = memoryViews();
    pictureCanvas.width = f.width;
    pictureCanvas.height = f.height;
    // Fits beside the view: at most twice its size, at most 40% of the width.
    const aspect = f.height > 300 && f.width <= 320 ? 0.5 : 1;
    const scale = Math.max(1, Math.min(f.width <= 320 ? 2 : 1, Math.floor(window.innerWidth * 0.4 / f.width * 4) / 4));
    pictureCanvas.style.width = `${f.width * scale}px`;
    pictureCanvas.style.height = `${f.height * scale * aspect}px`;
    const c = colours(v.dac);
    const words = new Uint32Array(f.width * f.height);
    for (let i = 0; i < words.length; ++i) words[i] = c[v.pixels[i]];
    put(pictureCanvas, words);
  }
  // The byte a pixel of the picture was scanned from.
  function pictureByte(x, y) {
    const f = state.frame;
    const pitch = f.timing.rowPitch;
    const px = x + ((f.shownPanning & 7) >> 1);
    return {plane: px & 3, offset: (f.shownStart + y * pitch + (px >> 2)) & 0xffff};
  }
  pictureCanvas.addEventListener('mousemove', (event) => {
    if (!state.frame) return;
    const f = state.frame;
    const r = pictureCanvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - r.left) * f.width / r.width);
    const y = Math.floor((event.clientY - r.top) * f.height / r.height);
    if (x < 0 || y < 0 || x >= f.width || y >= f.height) return;
    const v = memoryViews();
    const index = v.pixels[y * f.width + x];
    let text = `(${x}, ${y}) DAC ${index} = ${v.dac[3 * index]},${v.dac[3 * index + 1]},${v.dac[3 * index + 2]}`;
    if (f.timing.graphics) {
      const {plane, offset} = pictureByte(x, y);
      text += ` · plane ${plane} offset ${offset}`;
      if (v.writerSteps) {
        const at = plane * 65536 + offset;
        const step = v.writerSteps[at];
        text += step ? ` · last written by ${label(step)} in frame ${v.writerFrames[at]}` : ' · not written since the mode set';
      }
    }
    pictureHover.textContent = text;
  });

  // Video memory as one unchained picture at the row pitch: pixel x of row r
  // is plane x mod 4 at r * pitch + x div 4. Pages, the display window and
  // this frame's written blocks are marked.
  // A byte's colour with the frame's marks that no palette hides: a block
  // written this frame hatched white and black, one read (when shown)
  // hatched the other way in cyan and black.
  function marked(w, f, plane, offset, x, y) {
    const block = offset >> 6;
    if (bit(f.blocks[plane], block)) {
      const d = (x + y) & 7;
      if (d === 0) return 0xffffffff;
      if (d === 1) return 0xff000000;
    }
    if (state.showReads && bit(f.reads[plane], block)) {
      const d = (x - y) & 7;
      if (d === 4) return 0xffffff00;
      if (d === 5) return 0xff000000;
    }
    return w;
  }
  function readsToggle() {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = state.showReads;
    box.addEventListener('change', () => { state.showReads = box.checked; render(); });
    label.append(box, ' the blocks read this frame (hatched cyan)');
    return label;
  }
  // The blocks of each plane written and read this frame, 32 x 32 a plane.
  function heatMap() {
    const f = state.frame;
    const cell = 4, gap = 8;
    const cv = canvas(4 * 32 * cell + 3 * gap, 32 * cell);
    const context = cv.getContext('2d');
    context.fillStyle = '#111';
    context.fillRect(0, 0, cv.width, cv.height);
    for (let p = 0; p < 4; ++p) {
      for (let b = 0; b < 1024; ++b) {
        const w = bit(f.blocks[p], b), r = bit(f.reads[p], b);
        if (!w && !r) continue;
        context.fillStyle = w && r ? '#fff' : w ? '#f80' : '#0cf';
        context.fillRect(p * (32 * cell + gap) + (b & 31) * cell, (b >> 5) * cell, cell - 1, cell - 1);
      }
    }
    cv.title = 'blocks of 64 bytes, 32 a row, plane 0 to 3 left to right';
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const x = Math.floor(event.clientX - r.left), y = Math.floor(event.clientY - r.top);
      const p = Math.floor(x / (32 * cell + gap));
      const b = Math.floor(y / cell) * 32 + Math.floor((x - p * (32 * cell + gap)) / cell);
      if (p > 3 || b < 0 || b > 1023) return;
      hoverLine.textContent = `plane ${p} block ${b} (offsets ${b * 64} to ${b * 64 + 63}): ` +
          `${bit(f.blocks[p], b) ? 'written' : 'not written'}, ${bit(f.reads[p], b) ? 'read' : 'not read'} this frame`;
    });
    return [legend('Blocks written (orange), read (cyan), both (white) this frame, per plane:'), cv];
  }
  // Text mode: plane 0 holds the characters, plane 1 their attributes.
  function renderTextMemory() {
    const f = state.frame;
    const v = memoryViews();
    const cols = Math.max(1, f.timing.rowPitch * 2 || 80);
    const rows = Math.min(50, Math.ceil(4000 / cols));
    const cw = 8, ch = 14;
    const cv = canvas(cols * cw, rows * ch);
    const context = cv.getContext('2d');
    const c = colours(v.dac);
    const css = (w) => `rgb(${w & 255},${(w >> 8) & 255},${(w >> 16) & 255})`;
    const attrColour = (n) => c[f.registers.attr[n & 15] & 63];
    context.font = '12px monospace';
    context.textBaseline = 'top';
    for (let i = 0; i < cols * rows; ++i) {
      const at = ((f.shownStart * 2 + i * 2) & 0xffff) >> 1;
      const code = v.planes[4 * (2 * at) + 0], attr = v.planes[4 * (2 * at) + 1];
      const x = (i % cols) * cw, y = Math.floor(i / cols) * ch;
      context.fillStyle = css(attrColour(attr >> 4));
      context.fillRect(x, y, cw, ch);
      if (code > 32 && code < 127) {
        context.fillStyle = css(attrColour(attr & 15));
        context.fillText(String.fromCharCode(code), x, y);
      }
    }
    viewBox.append(legend('Text mode: each cell a character (plane 0) and its attribute (plane 1), foreground ' +
                          'and background through the attribute controller\'s palette.'), cv);
  }
  function renderMemory() {
    const f = state.frame;
    if (!f.timing.graphics) { renderTextMemory(); return; }
    const v = memoryViews();
    const pitch = Math.max(1, f.timing.rowPitch);
    const width = pitch * 4;
    const rows = Math.ceil(65536 / pitch);
    const c = colours(v.dac);
    const words = new Uint32Array(width * rows);
    for (let r = 0; r < rows; ++r) {
      for (let x = 0; x < width; ++x) {
        const offset = r * pitch + (x >> 2);
        if (offset >= 65536) continue;
        const plane = x & 3;
        words[r * width + x] = marked(c[v.planes[4 * offset + plane]], f, plane, offset, x, r);
      }
    }
    const cv = canvas(width, rows, 1);
    const context = put(cv, words);
    // Pages of the picture's size, the window shown (start and panning).
    const pageRows = Math.max(1, f.timing.pictureLines);
    context.font = '10px monospace';
    for (let k = 0; k * pageRows < rows; ++k) {
      context.fillStyle = '#0ff';
      context.fillRect(0, k * pageRows, width, 1);
      context.fillText(`page ${k} @ ${k * pageRows * pitch}`, 2, k * pageRows + 10);
    }
    // The window this frame was scanned from, and the one taken over at its
    // retrace for the next frame (a page drawn while hidden shows there).
    const windows = [[f.shownStart, f.shownPanning, '#ff0', 'shown this frame', []],
                     [f.start, f.panning, '#0f0', 'taken over for the next frame', [4, 3]]];
    windows.forEach(([start, panning, colour, text, dash], i) => {
      if (i === 1 && start === f.shownStart && panning === f.shownPanning) return;
      const row = Math.floor(start / pitch);
      const x = (start % pitch) * 4 + ((panning & 7) >> 1);
      context.setLineDash(dash);
      context.strokeStyle = colour;
      context.lineWidth = 1;
      context.strokeRect(x + 0.5 + i, row + 0.5 + i, f.timing.pictureWidth - 1 - 2 * i, pageRows - 1 - 2 * i);
      context.fillStyle = colour;
      context.fillText(`${text} (start ${start})`, x + 4, row + 22 + 12 * i);
    });
    context.setLineDash([]);
    viewBox.append(legend('Video memory as the display reads it, at the row pitch of ' + pitch +
                          ' bytes: pages in cyan, the window this frame was shown from (start and pel panning) in yellow, ' +
                          'the one taken over at its retrace for the next frame dashed green, ' +
                          'this frame\'s written 64-byte blocks hatched white and black. Click a byte for its history.'),
                   readsToggle(), cv, ...heatMap());
    cv.addEventListener('click', (event) => {
      const r = cv.getBoundingClientRect();
      const x = Math.floor((event.clientX - r.left) * width / r.width);
      const row = Math.floor((event.clientY - r.top) * rows / r.height);
      const offset = row * pitch + (x >> 2);
      if (offset < 0 || offset >= 65536) return;
      state.byte = {plane: x & 3, offset};
      setView('history');
    });
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const x = Math.floor((event.clientX - r.left) * width / r.width);
      const row = Math.floor((event.clientY - r.top) * rows / r.height);
      const offset = row * pitch + (x >> 2);
      if (offset < 0 || offset >= 65536) return;
      hoverLine.textContent = byteText(x & 3, offset);
    });
  }
  function byteText(plane, offset) {
    const v = memoryViews();
    const value = v.planes[4 * offset + plane];
    let text = `plane ${plane} offset ${offset}: ${value} (${v.dac[3 * value]},${v.dac[3 * value + 1]},${v.dac[3 * value + 2]})`;
    if (v.writerSteps) {
      const step = v.writerSteps[plane * 65536 + offset];
      text += step ? ` · last written by ${label(step)} in frame ${v.writerFrames[plane * 65536 + offset]}` : '';
    }
    return text;
  }

  // The four planes side by side, each at the row pitch.
  function renderPlanes() {
    const f = state.frame;
    const v = memoryViews();
    const pitch = Math.max(1, f.timing.rowPitch);
    const rows = Math.ceil(65536 / pitch);
    const gap = 4;
    const width = 4 * pitch + 3 * gap;
    const c = colours(v.dac);
    const words = new Uint32Array(width * rows);
    for (let p = 0; p < 4; ++p) {
      for (let r = 0; r < rows; ++r) {
        for (let x = 0; x < pitch; ++x) {
          const offset = r * pitch + x;
          if (offset >= 65536) continue;
          words[r * width + p * (pitch + gap) + x] = marked(c[v.planes[4 * offset + p]], f, p, offset, x, r);
        }
      }
    }
    const cv = canvas(width, rows, 2);
    put(cv, words);
    viewBox.append(legend('Planes 0 to 3, each 64 KiB at the row pitch, bytes in their DAC colours; this ' +
                          'frame\'s written blocks hatched white and black.'), readsToggle(), cv);
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const x = Math.floor((event.clientX - r.left) * width / r.width);
      const row = Math.floor((event.clientY - r.top) * rows / r.height);
      const plane = Math.floor(x / (pitch + gap));
      const col = x - plane * (pitch + gap);
      if (plane > 3 || col >= pitch) return;
      hoverLine.textContent = byteText(plane, row * pitch + col);
    });
  }

  // The DAC as 16 x 16, the entries changed this frame marked.
  function renderPalette() {
    const f = state.frame;
    const v = memoryViews();
    const cell = 28;
    const cv = canvas(16 * cell, 16 * cell);
    cv.title = 'click an entry for its history';
    const context = cv.getContext('2d');
    for (let i = 0; i < 256; ++i) {
      const x = (i & 15) * cell, y = (i >> 4) * cell;
      const r = Math.round(v.dac[3 * i] * 255 / 63), g = Math.round(v.dac[3 * i + 1] * 255 / 63);
      const b = Math.round(v.dac[3 * i + 2] * 255 / 63);
      context.fillStyle = `rgb(${r},${g},${b})`;
      context.fillRect(x, y, cell - 1, cell - 1);
      if (bit(f.dac, i)) {
        context.strokeStyle = '#fff';
        context.strokeRect(x + 1.5, y + 1.5, cell - 4, cell - 4);
        context.strokeStyle = '#000';
        context.strokeRect(x + 3.5, y + 3.5, cell - 8, cell - 8);
      }
      // The index, in black or white, whichever the colour shows.
      context.font = '9px monospace';
      context.fillStyle = r * 0.3 + g * 0.59 + b * 0.11 > 128 ? '#000' : '#fff';
      context.fillText(String(i), x + 2, y + cell - 4);
    }
    const exportButton = document.createElement('button');
    exportButton.textContent = 'export as a palette file (768 bytes, 6-bit)';
    exportButton.addEventListener('click', () => {
      const bytes = new Uint8Array(memoryViews().dac);
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
      link.download = `brenthaly-${f.frame}.pal`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    });
    let changed = 0;
    for (let i = 0; i < 256; ++i) changed += bit(f.dac, i);
    viewBox.append(legend(`The 256 DAC entries, numbered; the ${changed} changed this frame are framed. ` +
                          'Click one for its colour over the whole show.'), cv, exportButton);
    cv.addEventListener('click', (event) => {
      const r = cv.getBoundingClientRect();
      const i = Math.floor((event.clientY - r.top) / cell) * 16 + Math.floor((event.clientX - r.left) / cell);
      if (i < 0 || i > 255) return;
      state.entry = i;
      setView('history');
    });
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const i = Math.floor((event.clientY - r.top) / cell) * 16 + Math.floor((event.clientX - r.left) / cell);
      if (i < 0 || i > 255) return;
      const d = memoryViews().dac;
      // The entry's writes this frame, with their steps.
      const writes = f.ports.filter((p) => p[2] === 0x3c9 && !(p[6] & 8) && p[3] === i);
      hoverLine.textContent = `entry ${i}: ${d[3 * i]}, ${d[3 * i + 1]}, ${d[3 * i + 2]}` +
          (bit(f.dac, i) ? ' · changed this frame' : '') +
          (writes.length ? ` · written ${writes.length / 3 | 0}x by ${[...new Set(writes.map((w) => label(w[7])))].join(', ')}` : '');
    });
  }

  // Where the beam was at an access: retrace, display, or blanking (the
  // rest: the borders and blanks between the shown area and the retrace).
  function beamOf(p) { return p[6] & 2 ? 'retrace' : p[6] & 4 ? 'display' : 'blanking'; }
  // The vertical blank from the CRT controller: start (0x15, bit 8 in the
  // overflow's bit 3, bit 9 in the maximum scan line's bit 5) to the line
  // whose low 8 bits are the end (0x16).
  function verticalBlank(f) {
    const c = f.registers.crtc, total = f.timing.linesPerFrame;
    const start = c[0x15] | ((c[0x07] >> 3) & 1) << 8 | ((c[0x09] >> 5) & 1) << 9;
    let end = start + 1;
    while (end < start + total && (end & 0xff) !== c[0x16]) ++end;
    return {start, lines: end - start};
  }
  // The accesses the filter lets through, as indices into f.ports.
  function filtered(f) {
    const q = state.portFilter;
    const ports = q.port.split(/[ ,]+/).filter(Boolean).map((x) => parseInt(x, 16));
    const register = q.register.trim().toLowerCase();
    const value = q.value.trim() === '' ? null : Number(q.value.trim());
    const out = [];
    f.ports.forEach((p, i) => {
      if (ports.length && !ports.includes(p[2])) return;
      if (q.kind === 'writes' && (p[6] & 24)) return;
      if (q.kind === 'reads' && !(p[6] & 8)) return;
      if (q.beam !== 'all' && beamOf(p) !== q.beam) return;
      if (value !== null && p[5] !== value) return;
      if (register && !(String(p[8]).toLowerCase().includes(register) ||
                        (/^(0x)?[0-9a-f]{1,2}$/.test(register) && p[3] === parseInt(register, 16) && !(p[6] & 1)))) return;
      out.push(i);
    });
    return out;
  }
  function filterBar(onChange) {
    const bar = document.createElement('div');
    bar.className = 'filters';
    const q = state.portFilter;
    const field = (name, text, hint, size) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'text';
      box.size = size;
      box.value = q[name];
      box.placeholder = hint;
      box.dataset.filter = name;
      box.addEventListener('input', () => { q[name] = box.value; onChange(); });
      label.append(text, ' ', box);
      return label;
    };
    const choice = (name, options) => {
      const select = document.createElement('select');
      select.dataset.filter = name;
      for (const o of options) select.add(new Option(o, o, false, q[name] === o));
      select.addEventListener('change', () => { q[name] = select.value; onChange(); });
      return select;
    };
    bar.append(field('port', 'port', '3d5, 3c9', 8), field('register', 'register', 'start, 0c', 10),
               field('value', 'value', '0x0c or 12', 6), choice('kind', ['all', 'writes', 'reads']),
               choice('beam', ['all', 'display', 'blanking', 'retrace']));
    return bar;
  }

  // The frame's port accesses on a raster of its scan lines and dots, in
  // the order they happened: the record begins at the retrace that ended
  // the frame before, so the raster begins there too, each line labelled.
  function renderPorts() {
    const f = state.frame;
    const t = f.timing;
    if (!f.events && f.eventsOf == null) {
      viewBox.append(legend('Playing: the port accesses are shown when it pauses.'));
      return;
    }
    const zoom = state.zoom;
    const scaleX = 0.5 * zoom;
    const margin = 44;
    const total = t.linesPerFrame;
    const first = t.retraceStartLine;
    const rowOf = (line) => ((line - first) % total + total) % total;
    const width = margin + Math.ceil(t.dotsPerLine * scaleX) + 60;
    const height = total * zoom;
    const cv = canvas(width, height);
    const context = cv.getContext('2d');
    const band = (line, lines, colour) => {
      for (let k = 0; k < lines; ++k) {
        context.fillStyle = colour;
        context.fillRect(margin, rowOf(line + k) * zoom, t.dotsPerLine * scaleX, zoom);
      }
    };
    context.fillStyle = '#111';
    context.fillRect(0, 0, width, height);
    const blank = verticalBlank(f);
    band(blank.start, blank.lines, '#2a2a2a');
    band(first, t.retraceLines, '#522');
    // The display window: the shown area's dots of its lines, outlined.
    for (let line = 0; line < t.displayLines; ++line) {
      context.fillStyle = '#223';
      context.fillRect(margin, rowOf(line) * zoom, t.displayDots * scaleX, zoom);
    }
    context.strokeStyle = '#68f';
    context.strokeRect(margin + 0.5, rowOf(0) * zoom + 0.5, t.displayDots * scaleX - 1, t.displayLines * zoom - 1);
    // Labels: scan line numbers down the left.
    context.font = '10px monospace';
    context.fillStyle = '#aaa';
    const every = zoom >= 4 ? 8 : zoom >= 2 ? 16 : 32;
    for (let row = 0; row < total; row += every) {
      context.fillText(String((row + first) % total), 2, row * zoom + 9);
      context.fillRect(margin - 4, row * zoom, 3, 1);
    }
    context.fillStyle = '#f99';
    context.fillText('retrace', margin + 4, rowOf(first) * zoom + 10);
    context.fillStyle = '#99f';
    context.fillText('line 0: display', margin + 4, rowOf(0) * zoom + 10);
    context.fillStyle = '#bbb';
    context.fillText('vertical blank', margin + t.displayDots * scaleX + 4, rowOf(blank.start) * zoom + 10);
    const masks = new Map();
    const dots = [];  // [x, y, index] of each drawn dot
    const rows = filtered(f);
    const passes = new Uint8Array(f.ports.length);
    for (const i of rows) passes[i] = 1;
    f.ports.forEach((p, i) => {
      const [line, dot, port, index] = p;
      const y = rowOf(line) * zoom;
      if ((port === 0x3c5 && index === 2) || (port === 0x3c4 && (p[6] & 1) && index === 2)) {
        masks.set(line, (masks.get(line) || 0) + 1);
      }
      const x = margin + Math.floor(dot * scaleX);
      // The accesses the filter leaves out, dimmed.
      context.fillStyle = passes[i] ? kPortColours[port] || '#fff' : '#444';
      context.fillRect(x, y, Math.max(2, zoom), Math.max(1, zoom));
      dots.push([x, y, i]);
    });
    context.fillStyle = '#6f6';
    const right = margin + t.dotsPerLine * scaleX + 2;
    for (const [line, count] of masks) context.fillRect(right, rowOf(line) * zoom, Math.min(56, 1 + Math.log2(count) * 6), zoom);
    context.fillStyle = '#fff';
    for (const st of f.steps) context.fillRect(margin + Math.floor(st[1] * scaleX) - 2, rowOf(st[0]) * zoom - 2, 5, 5);
    if (state.selected >= 0 && state.selected < f.ports.length) {
      const p = f.ports[state.selected];
      const x = margin + Math.floor(p[1] * scaleX), y = rowOf(p[0]) * zoom;
      context.strokeStyle = '#fff';
      context.lineWidth = 2;
      context.strokeRect(x - 5, y - 5, 11, 11);
      context.lineWidth = 1;
    }

    // The list: every access the filter lets through, drawn as it scrolls.
    const flagged = flags(f);
    const rowHeight = 16;
    const list = document.createElement('div');
    list.className = 'study-events';
    const head = document.createElement('div');
    head.className = 'event head';
    head.textContent = '#      line dot  port      register              value  meaning                    step';
    const spacer = document.createElement('div');
    spacer.style.height = `${rows.length * rowHeight}px`;
    spacer.style.position = 'relative';
    list.append(spacer);
    const rowText = (i) => {
      const p = f.ports[i];
      const port = p[6] & 16 ? 'int 10h' : p[2].toString(16) + (p[6] & 8 ? ' read' : '');
      const value = p[6] & 16 ? hex2(p[5]) : '0x' + hex2(p[5]);
      return `${String(i).padEnd(6)} ${String(p[0]).padStart(4)} ${String(p[1]).padStart(4)}  ${port.padEnd(9)} ` +
             `${String(p[8]).slice(0, 21).padEnd(21)} ${value.padEnd(6)} ${String(p[9]).slice(0, 26).padEnd(26)} ` +
             `${label(p[7])}${flagged.has(i) ? ' · ' + flagged.get(i) : ''}`;
    };
    const draw = () => {
      const top = Math.floor(list.scrollTop / rowHeight);
      const count = Math.ceil(list.clientHeight / rowHeight) + 2;
      spacer.replaceChildren();
      for (let k = top; k < Math.min(rows.length, top + count); ++k) {
        const i = rows[k];
        const row = document.createElement('div');
        row.className = `event ${beamOf(f.ports[i])}${i === state.selected ? ' selected' : ''}`;
        row.style.top = `${k * rowHeight}px`;
        row.textContent = rowText(i);
        row.dataset.index = String(i);
        row.title = `line ${f.ports[i][0]}, dot ${f.ports[i][1]}: ${beamOf(f.ports[i])}`;
        row.addEventListener('click', () => { state.selected = i; state.listScroll = list.scrollTop; render(); });
        spacer.append(row);
      }
    };
    let keepScroll = state.listScroll || 0;
    list.addEventListener('scroll', () => { state.listScroll = list.scrollTop; draw(); });
    const bar = filterBar(() => {
      state.listScroll = 0;
      const focus = document.activeElement && document.activeElement.dataset.filter;
      render();
      if (focus) {
        const box = viewBox.querySelector(`[data-filter="${focus}"]`);
        if (box) { box.focus(); if (box.setSelectionRange) box.setSelectionRange(box.value.length, box.value.length); }
      }
    });
    const zoomBar = document.createElement('span');
    zoomBar.className = 'zoom';
    zoomBar.append('raster zoom ');
    for (const z of [1, 2, 4, 8]) {
      const button = document.createElement('button');
      button.textContent = `${z}×`;
      button.classList.toggle('on', z === state.zoom);
      button.addEventListener('click', () => { state.zoom = z; render(); });
      zoomBar.append(button);
    }
    const rasterBox = document.createElement('div');
    rasterBox.className = 'raster';
    rasterBox.append(cv);
    const older = f.eventsOf != null && !f.events ? ` (of frame ${f.eventsOf}, while playing)` : '';
    viewBox.append(legend(`This frame's ${f.ports.length} port accesses${older}, ${rows.length} shown by the filter, ` +
                          'on a raster of its scan lines and dots from the retrace that began it: the display window ' +
                          'outlined blue, the vertical blank grey, the vertical retrace red; a dot per access (DAC red, ' +
                          'sequencer green, graphics cyan, CRT controller yellow, attribute magenta), map mask writes ' +
                          'counted per line at the right (log scale), step lines as white squares; the accesses the filter ' +
                          'leaves out grey. A row and its dot select each other.'), bar, zoomBar, rasterBox, head, list);
    list.scrollTop = keepScroll;
    if (state.selected >= 0) {
      const k = rows.indexOf(state.selected);
      if (k >= 0 && (k * rowHeight < list.scrollTop || k * rowHeight > list.scrollTop + list.clientHeight - rowHeight)) {
        list.scrollTop = Math.max(0, k * rowHeight - list.clientHeight / 2);
      }
    }
    state.listScroll = list.scrollTop;
    draw();
    const nearest = (event) => {
      const r = cv.getBoundingClientRect();
      const x = (event.clientX - r.left) * width / r.width, y = (event.clientY - r.top) * height / r.height;
      let best = -1, bestD = 1e9;
      const shown = new Set(rows);
      for (const [dx, dy, i] of dots) {
        if (!shown.has(i)) continue;
        const d = (dx - x) ** 2 + (dy - y) ** 2;
        if (d < bestD) { bestD = d; best = i; }
      }
      return {best, bestD, x, y};
    };
    cv.addEventListener('mousemove', (event) => {
      const {best, bestD, y} = nearest(event);
      const line = (Math.floor(y / zoom) + first) % total;
      hoverLine.textContent = `line ${line}` + (masks.has(line) ? `, ${masks.get(line)} map mask writes` : '') +
          (best >= 0 && bestD < 100 ? ` · #${best}: ${f.ports[best][8]} ${f.ports[best][9]} (${beamOf(f.ports[best])})` : '');
    });
    cv.addEventListener('click', (event) => {
      const {best} = nearest(event);
      if (best >= 0) { state.selected = best; state.listScroll = list.scrollTop; render(); }
    });
  }
  // A DAC written while the display scans; the two start bytes on both
  // sides of a retrace.
  function flags(f) {
    const out = new Map();
    let lastStart = null;
    f.ports.forEach((p, i) => {
      if (p[2] === 0x3c9 && !(p[6] & 8) && (p[6] & 4)) out.set(i, 'DAC written while the display scans');
      if (p[2] === 0x3d5 && (p[3] === 0x0c || p[3] === 0x0d)) {
        if (lastStart && lastStart.index !== p[3] && lastStart.retrace !== Boolean(p[6] & 2)) {
          out.set(i, 'start bytes on both sides of a retrace');
          out.set(lastStart.at, 'start bytes on both sides of a retrace');
        }
        lastStart = {index: p[3], retrace: Boolean(p[6] & 2), at: i};
      }
    });
    return out;
  }

  const kSeqNames = ['reset', 'clocking mode', 'map mask', 'character map', 'memory mode'];
  const kGfxNames = ['set/reset', 'enable set/reset', 'colour compare', 'data rotate', 'read map select', 'mode',
                     'miscellaneous', 'colour don\'t care', 'bit mask'];
  const kCrtcNames = ['horizontal total', 'horizontal display end', 'start h blank', 'end h blank', 'start h retrace',
                      'end h retrace', 'vertical total', 'overflow', 'preset row scan', 'max scan line', 'cursor start',
                      'cursor end', 'start address high', 'start address low', 'cursor high', 'cursor low',
                      'v retrace start', 'v retrace end', 'v display end', 'offset', 'underline', 'start v blank',
                      'end v blank', 'mode control', 'line compare'];
  const kAttrNames = Array.from({length: 16}, (_, i) => `palette ${i}`).concat(
      ['mode control', 'overscan', 'colour plane enable', 'pel panning', 'colour select']);
  function renderRegisters() {
    const f = state.frame;
    const t = f.timing;
    const r = f.registers, b = f.before;
    const summary = document.createElement('pre');
    summary.textContent =
        `dot clock ${(t.dotClockHz / 1e6).toFixed(3)} MHz, ${t.dotsPerChar}-dot characters\n` +
        `${t.dotsPerLine} dots x ${t.linesPerFrame} lines a frame, shown ${t.displayDots} x ${t.displayLines}\n` +
        `vertical retrace: lines ${t.retraceStartLine} to ${t.retraceStartLine + t.retraceLines - 1}\n` +
        `refresh ${t.refreshHz.toFixed(3)} Hz; row pitch ${t.rowPitch} bytes; ${t.linesPerRow} scan lines a row\n` +
        `picture ${t.pictureWidth} x ${t.pictureLines}, ${t.graphics ? 'graphics' : 'text'}${t.colour256 ? ', 256 colours' : ''}, ${t.addressing}\n` +
        `write mode ${t.writeMode}, read mode ${t.readMode}, map mask ${t.mapMask.toString(2).padStart(4, '0')}, ` +
        `read plane ${t.readPlane}, bit mask 0x${hex2(t.bitMask)}, rotate ${t.rotate}, logic ${t.logic}\n` +
        `start register ${t.startRegister}, taken over ${f.start}; pel panning ${f.panning}; line compare ${t.lineCompare}` +
        `${t.crtcLocked ? '; CRTC 0-7 locked' : ''}\n` +
        `indices: sequencer ${r.seqIndex}, graphics ${r.gfxIndex}, CRTC ${r.crtcIndex}, attribute ${r.attrIndex & 31} ` +
        `(flip-flop at ${r.attrFlipFlop}), DAC write ${r.dacWriteIndex}.${r.dacWriteComponent}, read ${r.dacReadIndex}.${r.dacReadComponent}`;
    viewBox.append(legend('The registers at the end of the frame; the ones changed since the frame before are marked.'), summary);
    const groups = [['misc', [r.misc], [b.misc], ['miscellaneous output']], ['sequencer', r.seq, b.seq, kSeqNames],
                    ['graphics', r.gfx, b.gfx, kGfxNames], ['CRT controller', r.crtc, b.crtc, kCrtcNames],
                    ['attribute', r.attr, b.attr, kAttrNames]];
    for (const [name, now, before, names] of groups) {
      const table = document.createElement('table');
      table.className = 'study-list registers';
      table.innerHTML = `<tr><th colspan="4">${name}</th></tr>`;
      now.forEach((value, i) => {
        const row = table.insertRow();
        const changed = value !== before[i];
        if (changed) row.className = 'changed';
        for (const c of [hex2(i), names[i] || '', '0x' + hex2(value), changed ? `was 0x${hex2(before[i])}` : '']) {
          row.insertCell().textContent = c;
        }
      });
      viewBox.append(table);
    }
  }

  // --- The whole show: the timeline and the histories --------------------------------------------
  const kFields = {start: 6, blocks: 7, reads: 8, dacChanged: 9, panning: 10, mode: 11, step: 12};
  const kKinds = ['DAC', 'sequencer', 'graphics', 'CRTC', 'attribute', 'other'];
  // A find's condition (as the program reads it), or null.
  function parseFind(text) {
    const m = /^(-?)(?:(dac):(\d+)|(port):([0-9a-f]+)(?::([0-9a-f]{1,2}))?|(vram):([0-3]):(\d+)|(mode))$/i.exec(text.trim());
    if (!m) return null;
    if (m[2]) return {back: !!m[1], kind: 'dac', a: Number(m[3])};
    if (m[4]) return {back: !!m[1], kind: m[6] ? 'portIndex' : 'port', a: parseInt(m[5], 16), b: m[6] ? parseInt(m[6], 16) : 0};
    if (m[7]) return {back: !!m[1], kind: 'vram', a: Number(m[8]), b: Number(m[9])};
    return {back: !!m[1], kind: 'mode'};
  }
  function writerOf(v, frame, place) {
    let lo = v.runBegins[frame], hi = v.runBegins[frame + 1];
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (v.runs[3 * mid] <= place) lo = mid + 1; else hi = mid;
    }
    if (lo === v.runBegins[frame]) return null;
    const k = lo - 1;
    return place < v.runs[3 * k] + v.runs[3 * k + 1] ? v.runs[3 * k + 2] : null;
  }
  function meets(c, v, frame) {
    const x = state.index;
    if (c.kind === 'dac') return (v.dacBits[frame * 32 + (c.a >> 3)] >> (c.a & 7)) & 1;
    if (c.kind === 'mode') return v.timeline[frame * x.fields + kFields.mode] !== 0;
    if (c.kind === 'vram') return writerOf(v, frame, c.a << 16 | c.b) !== null;
    const key = c.a << 9 | (c.kind === 'port' ? 0x100 : c.b);
    let lo = v.keyBegins[frame], hi = v.keyBegins[frame + 1];
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (v.keys[mid] < key) lo = mid + 1; else hi = mid;
    }
    return lo < v.keyBegins[frame + 1] && v.keys[lo] === key;
  }
  function noIndex() {
    viewBox.append(legend('The index of the whole show is not there yet.'));
  }

  // Per frame of the whole show: port writes by kind, blocks written and
  // read, DAC entries changed, the start address; the chapters; the frames
  // a find finds. A click opens the frame.
  function renderTimeline() {
    const x = state.index;
    if (!x) { noIndex(); return; }
    const v = memoryViews();
    const f = state.frame;
    const width = Math.max(600, Math.min(1400, viewBox.clientWidth || 900) - 20);
    const labelWidth = 110;
    const plot = width - labelWidth;
    const rowH = 22;
    const rows = [...kKinds.map((k, i) => [`${k} writes`, (n) => v.timeline[n * x.fields + i]]),
                  ['blocks written', (n) => v.timeline[n * x.fields + kFields.blocks]],
                  ['blocks read', (n) => v.timeline[n * x.fields + kFields.reads]],
                  ['DAC changed', (n) => v.timeline[n * x.fields + kFields.dacChanged]]];
    const height = (rows.length + 3) * rowH + 16;
    const cv = canvas(width, height);
    const context = cv.getContext('2d');
    context.fillStyle = '#111';
    context.fillRect(0, 0, width, height);
    context.font = '11px sans-serif';
    const frameAt = (px) => Math.min(x.frames - 1, Math.max(0, Math.floor((px - labelWidth) * x.frames / plot)));
    const columns = [];
    for (let px = 0; px < plot; ++px) {
      columns.push([Math.floor(px * x.frames / plot), Math.max(Math.floor(px * x.frames / plot) + 1, Math.floor((px + 1) * x.frames / plot))]);
    }
    rows.forEach(([name, value], r) => {
      const y = r * rowH;
      context.fillStyle = '#aaa';
      context.fillText(name, 2, y + 15);
      let max = 1;
      for (let n = 0; n < x.frames; ++n) max = Math.max(max, value(n));
      // The port list's colours by kind; blocks written orange, read cyan.
      context.fillStyle = ['#f66', '#6f6', '#6ff', '#ff6', '#f0f', '#fff', '#f80', '#0cf', '#f99'][r];
      columns.forEach(([a, b], px) => {
        let top = 0;
        for (let n = a; n < b; ++n) top = Math.max(top, value(n));
        if (top === 0) return;
        const h = Math.max(1, Math.round((rowH - 4) * Math.log1p(top) / Math.log1p(max)));
        context.fillRect(labelWidth + px, y + rowH - 2 - h, 1, h);
      });
    });
    // The start address, as a line down its 64 KiB.
    let y = rows.length * rowH;
    context.fillStyle = '#aaa';
    context.fillText('start address', 2, y + 15);
    context.fillStyle = '#ff6';
    columns.forEach(([a], px) => {
      const start = v.timeline[a * x.fields + kFields.start];
      context.fillRect(labelWidth + px, y + rowH - 2 - Math.round((rowH - 4) * start / 65536), 1, 1);
    });
    // The chapters.
    y += rowH;
    context.fillStyle = '#aaa';
    context.fillText('chapters', 2, y + 15);
    x.notes.forEach((c, i) => {
      const from = labelWidth + c.frame * plot / x.frames;
      const to = labelWidth + (i + 1 < x.notes.length ? x.notes[i + 1].frame : x.frames) * plot / x.frames;
      context.fillStyle = i % 2 ? '#345' : '#453';
      context.fillRect(from, y + 2, to - from - 1, rowH - 4);
      context.fillStyle = '#ddd';
      context.save();
      context.beginPath();
      context.rect(from, y, to - from - 2, rowH);
      context.clip();
      context.fillText(c.title, from + 2, y + 15);
      context.restore();
    });
    // The find's marks.
    y += rowH;
    const c = parseFind(findBox.value);
    context.fillStyle = '#aaa';
    context.fillText(c ? `find ${findBox.value.trim().replace(/^-/, '')}` : 'find (none)', 2, y + 15);
    let found = 0;
    if (c) {
      context.fillStyle = '#f6f';
      for (let n = 0; n < x.frames; ++n) {
        if (!meets(c, v, n)) continue;
        ++found;
        context.fillRect(labelWidth + Math.floor(n * plot / x.frames), y + 3, 1, rowH - 6);
      }
    }
    // The frame shown.
    context.fillStyle = '#fff';
    context.fillRect(labelWidth + Math.floor(f.frame * plot / x.frames), 0, 1, height - 16);
    context.fillStyle = '#aaa';
    for (let n = 0; n < x.frames; n += 1000) {
      context.fillText(String(n), labelWidth + n * plot / x.frames, height - 3);
    }
    viewBox.append(legend(`The whole show, ${x.frames} frames (0 to ${x.frames - 1}) left to right: per frame its port ` +
                          'writes by kind, the blocks it wrote and read and the DAC entries it changed (each row ' +
                          'scaled to its own largest, logarithmically), the start address taken over (0 at the ' +
                          'bottom, 65535 at the top), the chapters' +
                          (c ? `, and the ${found} frames where ${findBox.value.trim()} holds` : '') +
                          '; the white line is the frame shown. Click to open a frame.'), cv);
    const valuesAt = (n) => `frame ${n}: ` + rows.map(([name, value]) => `${name} ${value(n)}`).join(', ') +
        `, start ${v.timeline[n * x.fields + kFields.start]}` + (noteAt(n) ? ` · ${noteAt(n).title}` : '');
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const px = (event.clientX - r.left) * width / r.width;
      if (px >= labelWidth) hoverLine.textContent = valuesAt(frameAt(px));
    });
    cv.addEventListener('click', (event) => {
      const r = cv.getBoundingClientRect();
      const px = (event.clientX - r.left) * width / r.width;
      if (px >= labelWidth) send(`goto:${frameAt(px)}`);
    });
  }

  // One byte's writes over the whole show, and one DAC entry's colour.
  function renderHistory() {
    const x = state.index;
    if (!x) { noIndex(); return; }
    const v = memoryViews();
    const form = document.createElement('div');
    form.className = 'filters';
    const box = (name, value, size) => {
      const input = document.createElement('input');
      input.type = 'number';
      input.value = String(value);
      input.style.width = `${size}em`;
      input.dataset.history = name;
      return input;
    };
    const plane = box('plane', state.byte.plane, 3), offset = box('offset', state.byte.offset, 6);
    const entry = box('entry', state.entry, 4);
    const apply = () => {
      state.byte = {plane: Math.min(3, Math.max(0, Number(plane.value) | 0)), offset: Math.min(65535, Math.max(0, Number(offset.value) | 0))};
      state.entry = Math.min(255, Math.max(0, Number(entry.value) | 0));
      render();
    };
    for (const b of [plane, offset, entry]) b.addEventListener('change', apply);
    form.append('byte: plane ', plane, ' offset ', offset, '   DAC entry ', entry);
    viewBox.append(legend('Click a byte in the memory view or an entry in the palette to choose them here. ' +
                          'A listed frame opens on a click.'), form);

    const place = state.byte.plane << 16 | state.byte.offset;
    const writes = [];
    for (let n = 0; n < x.frames; ++n) {
      const step = writerOf(v, n, place);
      if (step !== null) writes.push([n, step]);
    }
    const byteHead = document.createElement('h3');
    byteHead.textContent = `Plane ${state.byte.plane}, offset ${state.byte.offset} (0x${state.byte.offset.toString(16)}): ` +
        `written in ${writes.length} frames by the processor; now ${v.planes[4 * state.byte.offset + state.byte.plane]}`;
    viewBox.append(byteHead, strip(writes.map((w) => w[0]), '#f80'), frameList(writes.map(([n, step]) => [n, label(step)])));

    const e = state.entry;
    const changes = [];
    for (let n = 0; n < x.frames; ++n) if ((v.dacBits[n * 32 + (e >> 3)] >> (e & 7)) & 1) changes.push(n);
    const entryHead = document.createElement('h3');
    entryHead.textContent = `DAC entry ${e}: changed in ${changes.length} frames; its colour over the show:`;
    const width = 900, cv = canvas(width, 24);
    const context = cv.getContext('2d');
    for (let px = 0; px < width; ++px) {
      const n = Math.floor(px * x.frames / width);
      const r = v.dacs[n * 768 + 3 * e], g = v.dacs[n * 768 + 3 * e + 1], b = v.dacs[n * 768 + 3 * e + 2];
      context.fillStyle = `rgb(${r * 255 / 63 | 0},${g * 255 / 63 | 0},${b * 255 / 63 | 0})`;
      context.fillRect(px, 0, 1, 24);
    }
    context.fillStyle = '#fff';
    context.fillRect(Math.floor(state.frame.frame * width / x.frames), 0, 1, 24);
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const n = Math.min(x.frames - 1, Math.floor((event.clientX - r.left) * x.frames / r.width));
      hoverLine.textContent = `frame ${n}: entry ${e} = ${v.dacs[n * 768 + 3 * e]}, ${v.dacs[n * 768 + 3 * e + 1]}, ${v.dacs[n * 768 + 3 * e + 2]}`;
    });
    cv.addEventListener('click', (event) => {
      const r = cv.getBoundingClientRect();
      send(`goto:${Math.min(x.frames - 1, Math.floor((event.clientX - r.left) * x.frames / r.width))}`);
    });
    viewBox.append(entryHead, cv, frameList(changes.map((n) => [n, `${v.dacs[n * 768 + 3 * e]}, ${v.dacs[n * 768 + 3 * e + 1]}, ${v.dacs[n * 768 + 3 * e + 2]}`])));
  }
  // Marks of some frames along the whole show.
  function strip(frames, colour) {
    const x = state.index;
    const width = 900, cv = canvas(width, 12);
    const context = cv.getContext('2d');
    context.fillStyle = '#222';
    context.fillRect(0, 0, width, 12);
    context.fillStyle = colour;
    for (const n of frames) context.fillRect(Math.floor(n * width / x.frames), 0, 1, 12);
    context.fillStyle = '#fff';
    context.fillRect(Math.floor(state.frame.frame * width / x.frames), 0, 1, 12);
    return cv;
  }
  function frameList(items) {
    const list = document.createElement('div');
    list.className = 'frame-list';
    for (const [n, text] of items.slice(0, 2000)) {
      const a = document.createElement('a');
      a.href = '#';
      a.textContent = `${n} ${text}`;
      a.addEventListener('click', (event) => { event.preventDefault(); send(`goto:${n}`); });
      list.append(a, ' ');
    }
    if (items.length > 2000) list.append(`… and ${items.length - 2000} more`);
    return list;
  }

  // --- A/B: this frame against the frame marked A ------------------------------------------------
  function markA() {
    if (!state.frame) return;
    const v = memoryViews();
    state.a = {frame: state.frame.frame, width: state.frame.width, height: state.frame.height,
               pixels: new Uint8Array(v.pixels), planes: new Uint8Array(v.planes), dac: new Uint8Array(v.dac),
               registers: state.frame.registers};
    render();
  }
  function renderCompare() {
    const f = state.frame;
    const a = state.a;
    if (!a) {
      viewBox.append(legend('Mark a frame as A (button or key A), go to another frame, and this view compares the two.'));
      return;
    }
    const v = memoryViews();
    let pixels = 0, bytes = 0, entries = 0;
    const sameSize = a.width === f.width && a.height === f.height;
    const words = new Uint32Array(f.width * f.height);
    const ca = colours(a.dac), cb = colours(v.dac);
    for (let i = 0; i < words.length; ++i) {
      const differs = !sameSize || ca[a.pixels[i]] !== cb[v.pixels[i]];
      pixels += differs ? 1 : 0;
      words[i] = differs ? 0xff0000ff : (cb[v.pixels[i]] & 0xff000000) | ((cb[v.pixels[i]] >> 2) & 0x3f3f3f);
    }
    for (let i = 0; i < 4 * 65536; ++i) bytes += a.planes[i] !== v.planes[i] ? 1 : 0;
    for (let i = 0; i < 256; ++i) {
      entries += a.dac[3 * i] !== v.dac[3 * i] || a.dac[3 * i + 1] !== v.dac[3 * i + 1] || a.dac[3 * i + 2] !== v.dac[3 * i + 2] ? 1 : 0;
    }
    const registers = [];
    for (const group of ['seq', 'gfx', 'crtc', 'attr']) {
      a.registers[group].forEach((value, i) => {
        if (value !== f.registers[group][i]) registers.push(`${group} ${hex2(i)}: 0x${hex2(value)} / 0x${hex2(f.registers[group][i])}`);
      });
    }
    if (a.registers.misc !== f.registers.misc) registers.push(`misc: 0x${hex2(a.registers.misc)} / 0x${hex2(f.registers.misc)}`);
    const cv = canvas(f.width, f.height, f.width <= 320 ? 2 : 1);
    put(cv, words);
    const list = document.createElement('pre');
    list.textContent = registers.join('\n') || 'the same registers';
    viewBox.append(legend(`A = frame ${a.frame}, B = frame ${f.frame}: ${pixels} pixels differ (red), ${bytes} plane ` +
                          `bytes, ${entries} DAC entries, ${registers.length} registers.`), cv, list);
  }

  // --- As scanned: the frame as the beam drew it, dot by dot ------------------------------------
  // Beside the frame (drawn at the start of the retrace from memory, the DAC
  // and the registers as they stood then): the picture as each dot stood
  // when the beam reached it, a mask of where the two differ, and the
  // registers and the DAC as of a chosen scan line.
  state.scanLine = 0;
  function renderScanned() {
    const f = state.frame;
    const v = memoryViews();
    const s = state.memory.scan;
    if (!v.scan || !s) {
      viewBox.append(legend('No picture as scanned for this frame.'));
      return;
    }
    const lines = Math.max(1, f.timing.displayLines);
    const perRow = Math.max(1, Math.floor(lines / f.height));
    state.scanLine = Math.min(state.scanLine, lines - 1);
    // The picture and its mask side by side, as large as the view allows
    // (up to twice the frame's size).
    const scale = Math.max(1, Math.min(2, Math.floor((viewBox.clientWidth - 24) / (2 * f.width))));
    const words = new Uint32Array(f.width * f.height);
    const maskWords = new Uint32Array(f.width * f.height);
    const p = v.scan.palette;
    let differing = 0;
    for (let i = 0; i < words.length; ++i) {
      const k = 3 * v.scan.pixels[i];
      const w = 0xff000000 | p[k + 2] << 16 | p[k + 1] << 8 | p[k];
      words[i] = w;
      const off = v.scan.mask && v.scan.mask[i];
      differing += off ? 1 : 0;
      maskWords[i] = off ? 0xff0000ff : (w & 0xff000000) | ((w >> 2) & 0x3f3f3f);
    }
    const picture = canvas(f.width, f.height, scale);
    const mask = canvas(f.width, f.height, scale);
    put(picture, words);
    put(mask, maskWords);
    const pair = document.createElement('div');
    pair.className = 'scan-pair';
    for (const [title, cv] of [['as scanned', picture], ['differs from the frame (red)', mask]]) {
      const box = document.createElement('div');
      const h = document.createElement('h4');
      h.textContent = title;
      box.append(h, cv);
      pair.append(box);
      cv.addEventListener('click', (event) => {
        const r = cv.getBoundingClientRect();
        const y = Math.floor((event.clientY - r.top) * f.height / r.height);
        state.scanLine = Math.max(0, Math.min(lines - 1, y * perRow));
        render();
      });
    }
    // The chosen line, marked at the mask's edges (the picture stays as scanned).
    const context = mask.getContext('2d');
    context.fillStyle = '#ff0';
    context.fillRect(0, Math.floor(state.scanLine / perRow), 4, 1);
    context.fillRect(f.width - 4, Math.floor(state.scanLine / perRow), 4, 1);
    const summary = s.differs
      ? `${differing} pixels differ from the frame; the first write that the scan-out reads came at scan line ${s.firstLine}.`
      : 'The same as the frame: nothing it shows changed while it was being scanned.';
    viewBox.append(legend('The frame as a CRT showed it: each dot from video memory, the DAC and the registers as they ' +
                          'stood when the beam reached it (the start address latched at the retrace, pel panning ' +
                          'taken per line). ' + summary), pair);
    // The chosen line.
    const chooser = document.createElement('label');
    chooser.className = 'scan-line';
    chooser.innerHTML = `scan line <input type="number" min="0" max="${lines - 1}" step="1" value="${state.scanLine}"> ` +
                        `(row ${Math.floor(state.scanLine / perRow)}; click a picture to choose)`;
    chooser.querySelector('input').addEventListener('change', (event) => {
      const n = Math.floor(Number(event.target.value));
      if (Number.isFinite(n)) state.scanLine = Math.max(0, Math.min(lines - 1, n));
      render();
    });
    viewBox.append(chooser);
    const line = v.scan.lines ? Math.min(state.scanLine, s.lineCount - 1) : 0;
    const at = v.scan.lines ? v.scan.lines.subarray(line * s.lineBytes, (line + 1) * s.lineBytes) : null;
    if (!at) return;
    const r = f.registers;
    const groups = [['misc', [at[s.miscAt]], [r.misc], ['miscellaneous output']],
                    ['sequencer', at.subarray(s.seqAt, s.seqAt + r.seq.length), r.seq, kSeqNames],
                    ['CRT controller', at.subarray(s.crtcAt, s.crtcAt + r.crtc.length), r.crtc, kCrtcNames],
                    ['attribute', at.subarray(s.attrAt, s.attrAt + r.attr.length), r.attr, kAttrNames]];
    const tables = document.createElement('div');
    let registersChanged = 0;
    for (const [name, values, retrace, names] of groups) {
      const table = document.createElement('table');
      table.className = 'study-list registers';
      table.innerHTML = `<tr><th colspan="4">${name} as of line ${state.scanLine}</th></tr>`;
      values.forEach((value, i) => {
        const row = table.insertRow();
        const changed = value !== retrace[i];
        if (changed) {
          row.className = 'changed';
          ++registersChanged;
        }
        for (const c of [hex2(i), names[i] || '', '0x' + hex2(value), changed ? `0x${hex2(retrace[i])} at the retrace` : '']) {
          row.insertCell().textContent = c;
        }
      });
      tables.append(table);
    }
    // The DAC as of the line, entries not yet as at the retrace outlined.
    const dac = at.subarray(s.dacAt, s.dacAt + 768);
    const grid = canvas(16 * 20, 16 * 20, 1);
    const g = grid.getContext('2d');
    g.font = '9px monospace';
    let changed = 0;
    for (let e = 0; e < 256; ++e) {
      const x = (e % 16) * 20, y = Math.floor(e / 16) * 20;
      const rgb = [0, 1, 2].map((c) => Math.round(dac[3 * e + c] * 255 / 63));
      g.fillStyle = `rgb(${rgb.join(',')})`;
      g.fillRect(x + 2, y + 2, 16, 16);
      const same = dac[3 * e] === v.dac[3 * e] && dac[3 * e + 1] === v.dac[3 * e + 1] && dac[3 * e + 2] === v.dac[3 * e + 2];
      if (!same) {
        ++changed;
        g.strokeStyle = '#ff0';
        g.lineWidth = 2;
        g.strokeRect(x + 1, y + 1, 18, 18);
      }
      g.fillStyle = rgb[0] + rgb[1] + rgb[2] > 380 ? '#000' : '#fff';
      g.fillText(String(e), x + 3, y + 12);
    }
    grid.addEventListener('mousemove', (event) => {
      const b = grid.getBoundingClientRect();
      const e = Math.floor((event.clientY - b.top) / 20) * 16 + Math.floor((event.clientX - b.left) / 20);
      if (e < 0 || e > 255) return;
      hoverLine.textContent = `DAC ${e} as of line ${state.scanLine}: ${dac[3 * e]},${dac[3 * e + 1]},${dac[3 * e + 2]}` +
                              `; at the retrace ${v.dac[3 * e]},${v.dac[3 * e + 1]},${v.dac[3 * e + 2]}`;
    });
    // The DAC first: in this show it is what a scan line most often sees
    // otherwise than the retrace did.
    viewBox.append(legend(`The DAC as of scan line ${state.scanLine}: ${changed} entries not yet as at the ` +
                          'retrace (outlined).'), grid,
                   legend(`The registers as of scan line ${state.scanLine}: ${registersChanged} not yet as at the ` +
                          'retrace (marked).'), tables);
  }

  function legend(text) {
    const p = document.createElement('p');
    p.className = 'legend';
    p.textContent = text;
    return p;
  }
})();
