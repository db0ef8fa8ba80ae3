// The study views (?study): what the adapter holds and what the frame wrote,
// beside the picture, for any frame of the show. The program runs unseen up
// to the frame in the address and waits there; the views are drawn from
// views of the program's memory (the four planes, the DAC, the frame's
// pixels, which step and frame last wrote each byte), taken anew whenever
// the memory has grown. The address keeps the view state:
//   ?study&answer=1&frame=2480&view=planes
// window.brenthalyStudy = {frame, hash, blocks, view} follows the frame shown.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  if (!params.has('study') || params.has('test') || !window.Module) return;
  const kViews = ['memory', 'planes', 'palette', 'ports', 'registers', 'compare', 'scanned'];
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
      <span id="study-status">Loading&hellip;</span>
    </div>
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

  const state = {
    view: kViews.includes(params.get('view')) ? params.get('view') : 'memory',
    frame: null,        // the JSON of the frame shown
    memory: null,       // {planes, dac, pixels, width, height, writerSteps, writerFrames} pointers
    views: null,        // typed-array views of the program's memory over them
    buffer: null,       // the memory those views are of
    steps: [],          // [{label, frame, shows}]
    commands: [],
    busy: true,
    playing: false,
    a: null,            // the A frame of a comparison
    lastView: 0,        // when the view was last drawn
  };
  window.brenthalyStudy = {frame: null, hash: null, blocks: null, view: state.view};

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
  function label(step) { return state.frame.labels[step] || ''; }

  // --- What the program calls ----------------------------------------------------------------
  window.Module.study = {
    steps(list) { state.steps = list; },
    frame(json, memory) {
      state.frame = json;
      state.memory = memory;
      state.views = null;
      state.busy = false;
      window.brenthalyStudy = {frame: json.frame, hash: json.hash, blocks: json.blocks, view: state.view};
      keepAddress();
      // While playing, the picture follows every frame shown and the view
      // about once a second: a view of a busy frame takes longer to draw.
      const now = performance.now();
      const full = !state.playing || now - state.lastView > 1000;
      if (full) state.lastView = now;
      render(full);
    },
    command() { return state.commands.length > 0 ? state.commands.shift() : null; },
    searching(from, what) {
      state.busy = true;
      statusLine.textContent = `Going to ${what}…`;
    },
    ended(code, message) {
      state.busy = false;
      statusLine.textContent = code === 0 ? 'The show has ended.' : `The show ended: ${message || code}`;
    },
  };

  function send(command) {
    state.commands.push(command);
    if (command !== 'play' && command !== 'pause') state.busy = true;
  }
  function go(what) {
    if (!state.frame) return;
    const n = state.frame.frame;
    if (what === 'frame-1') send(`goto:${Math.max(0, n - 1)}`);
    else if (what === 'frame+1') send(`goto:${n + 1}`);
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
  }
  for (const button of root.querySelectorAll('#study-controls button')) {
    button.addEventListener('click', () => go(button.dataset.do));
  }
  gotoBox.addEventListener('change', () => {
    const n = Math.floor(Number(gotoBox.value));
    if (Number.isFinite(n) && n >= 0) send(`goto:${n}`);
  });
  window.addEventListener('keydown', (event) => {
    if (event.target === gotoBox || event.ctrlKey || event.altKey || event.metaKey) return;
    const keys = {ArrowLeft: event.shiftKey ? 'step-1' : 'frame-1', ArrowRight: event.shiftKey ? 'step+1' : 'frame+1',
                  Space: 'play', KeyP: 'change:palette', KeyS: 'change:start', KeyR: 'change:register', KeyA: 'mark-a'};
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
    history.replaceState(null, '', `${location.pathname}?${p.toString().replace(/^study=&?/, 'study&').replace(/&study=(&|$)/, '&study$1')}`);
  }

  for (const name of kViews) {
    const tab = document.createElement('button');
    tab.textContent = name;
    tab.dataset.view = name;
    tab.addEventListener('click', () => {
      state.view = name;
      window.brenthalyStudy = {...window.brenthalyStudy, view: name};
      if (state.frame) { keepAddress(); render(); }
    });
    tabs.append(tab);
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
    statusLine.textContent = `frame ${f.frame} · ${f.t.toFixed(3)} s · ${step} · start ${f.start} · panning ${f.panning} · ` +
        `${f.ports.length} port accesses · hash ${f.hash}${state.a ? ` · A = frame ${state.a.frame}` : ''}`;
    gotoBox.value = String(f.frame);
    for (const tab of tabs.children) tab.classList.toggle('on', tab.dataset.view === state.view);
    renderPicture();
    if (!full) return;
    viewBox.replaceChildren();
    hoverLine.textContent = '';
    ({memory: renderMemory, planes: renderPlanes, palette: renderPalette, ports: renderPorts,
      registers: renderRegisters, compare: renderCompare, scanned: renderScanned})[state.view]();
  }

  function renderPicture() {
    const f = state.frame;
    const v = memoryViews();
    pictureCanvas.width = f.width;
    pictureCanvas.height = f.height;
    const scale = f.width <= 320 ? 2 : 1;
    pictureCanvas.style.width = `${f.width * scale}px`;
    pictureCanvas.style.height = `${f.height * scale * (f.height > 300 && f.width <= 320 ? 0.5 : 1)}px`;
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
  function renderMemory() {
    const f = state.frame;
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
        let w = c[v.planes[4 * offset + plane]];
        if (bit(f.blocks[plane], offset >> 6)) w = (w & 0xff7f7f7f) | 0x000000c0;  // written: tinted red
        words[r * width + x] = w;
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
                     [f.start, f.panning, '#0f0', 'shown next', [4, 3]]];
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
                          ' bytes: pages in cyan, the window this frame was scanned from (start and pel panning) in yellow, ' +
                          'the one taken over at its retrace for the next frame dashed green, ' +
                          'this frame\'s written 64-byte blocks tinted red.'), cv);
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
          let w = c[v.planes[4 * offset + p]];
          if (bit(f.blocks[p], offset >> 6)) w = (w & 0xff7f7f7f) | 0x000000c0;
          words[r * width + p * (pitch + gap) + x] = w;
        }
      }
    }
    const cv = canvas(width, rows, 2);
    put(cv, words);
    viewBox.append(legend('Planes 0 to 3, each 64 KiB at the row pitch, bytes in their DAC colours; this ' +
                          'frame\'s written blocks tinted red.'), cv);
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
    const cell = 24;
    const cv = canvas(16 * cell, 16 * cell);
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
    viewBox.append(legend(`The 256 DAC entries; the ${changed} changed this frame are framed.`), cv, exportButton);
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

  // The frame's port accesses on a raster of its scan lines and dots.
  function renderPorts() {
    const f = state.frame;
    const t = f.timing;
    const scaleX = 0.5;
    const width = Math.ceil(t.dotsPerLine * scaleX) + 60;
    const height = t.linesPerFrame;
    const cv = canvas(width, height);
    const context = cv.getContext('2d');
    context.fillStyle = '#111';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#223';
    context.fillRect(0, 0, t.displayDots * scaleX, t.displayLines);
    context.fillStyle = '#522';
    context.fillRect(0, t.retraceStartLine, t.dotsPerLine * scaleX, t.retraceLines);
    // Plane selects (map mask writes) are folded into counts per line.
    const masks = new Map();
    for (const p of f.ports) {
      const [line, dot, port, index] = p;
      if ((port === 0x3c5 && index === 2) || (port === 0x3c4 && (p[6] & 1) && index === 2)) {
        masks.set(line, (masks.get(line) || 0) + 1);
        continue;
      }
      context.fillStyle = kPortColours[port] || '#fff';
      context.fillRect(Math.floor(dot * scaleX), line, 2, 1);
    }
    context.fillStyle = '#6f6';
    for (const [line, count] of masks) context.fillRect(t.dotsPerLine * scaleX + 2, line, Math.min(56, 1 + Math.log2(count) * 6), 1);
    context.fillStyle = '#fff';
    for (const s of f.steps) context.fillRect(Math.floor(s[1] * scaleX) - 2, s[0] - 2, 5, 5);

    const flagged = flags(f);
    const table = document.createElement('table');
    table.className = 'study-list';
    table.innerHTML = '<tr><th>line</th><th>dot</th><th>port</th><th>register</th><th>value</th><th>meaning</th><th>step</th><th></th></tr>';
    const shown = f.ports.slice(0, 1000);
    for (let i = 0; i < shown.length; ++i) {
      const p = shown[i];
      const row = table.insertRow();
      if (p[6] & 2) row.className = 'retrace';
      const cells = [p[0], p[1], p[6] & 16 ? 'int 10h' : p[2].toString(16) + (p[6] & 8 ? ' (read)' : ''), p[8],
                     p[6] & 16 ? hex2(p[5]) : '0x' + hex2(p[5]), p[9], label(p[7]), flagged.get(i) || ''];
      for (const c of cells) row.insertCell().textContent = String(c);
    }
    const note = f.ports.length > shown.length ? ` (the first ${shown.length} of ${f.ports.length} listed)` : '';
    viewBox.append(legend(`This frame's ${f.ports.length} port accesses${note} by scan line and dot: the shown area ` +
                          'blue, the vertical retrace red; a dot per write (DAC red, sequencer green, graphics cyan, ' +
                          'CRT controller yellow, attribute magenta), map mask writes counted per line at the right ' +
                          '(log scale), step lines as white squares.'), cv, table);
    cv.addEventListener('mousemove', (event) => {
      const r = cv.getBoundingClientRect();
      const line = Math.floor((event.clientY - r.top) * height / r.height);
      const dot = Math.floor((event.clientX - r.left) * width / r.width / scaleX);
      const near = f.ports.filter((p) => p[0] === line);
      hoverLine.textContent = `line ${line} dot ${dot}: ${near.length} accesses` +
          (near.length ? ` (${[...new Set(near.map((p) => p[8]))].slice(0, 6).join(', ')})` : '') +
          (masks.has(line) ? `, ${masks.get(line)} map mask writes` : '');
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
    const scale = f.width <= 320 ? 2 : 1;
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
    for (const [name, values, retrace, names] of groups) {
      const table = document.createElement('table');
      table.className = 'study-list registers';
      table.innerHTML = `<tr><th colspan="4">${name} as of line ${state.scanLine}</th></tr>`;
      values.forEach((value, i) => {
        const row = table.insertRow();
        const changed = value !== retrace[i];
        if (changed) row.className = 'changed';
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
    viewBox.append(tables, legend(`The DAC as of scan line ${state.scanLine}: ${changed} entries not yet as at the ` +
                                  'retrace (outlined).'), grid);
  }

  function legend(text) {
    const p = document.createElement('p');
    p.className = 'legend';
    p.textContent = text;
    return p;
  }
})();
