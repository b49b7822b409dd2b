// The live trend of the device's trend variables, drawn with uPlot (global from
// /assets/uPlot.iife.min.js). Every values event adds a point; a variable not in it keeps its
// last value. Pause freezes the plot while points still come in; Export CSV saves them all.

import { saveText } from './dom.js';

const MAX_POINTS = 3600;
const COLORS = ['#1565c0', '#c62828', '#2e7d32', '#ef6c00', '#6a1b9a', '#00838f'];

// uPlot comes after the menu's first paint: nothing before it waits for the plotter.
let plotter = null;
function loadPlotter() {
  if (!plotter) {
    plotter = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = '/assets/uPlot.iife.min.js';
      script.onload = resolve;
      script.onerror = () => { plotter = null; reject(new Error('uPlot did not load')); };
      document.head.append(script);
    });
  }
  return plotter;
}

export class TrendView {
  constructor(container) {
    this.container = container;
    this.names = [];
    this.labels = [];
    this.times = [];
    this.columns = [];
    this.last = new Map();
    this.paused = false;
    this.plot = null;
    new ResizeObserver(() => this.resize()).observe(container);
  }

  // The variables to plot (names) with their labels and units; starts a fresh plot.
  setVariables(names, labels) {
    const same = names.join() === this.names.join();
    this.names = names;
    this.labels = labels;
    if (!same) {
      this.times = [];
      this.columns = names.map(() => []);
    }
    this.build();
  }

  build() {
    if (this.plot) this.plot.destroy();
    this.plot = null;
    if (!this.names.length) return;
    const UPlot = globalThis.uPlot;
    if (!UPlot) {
      loadPlotter().then(() => this.build(), () => {});
      return;
    }
    const series = [{}, ...this.names.map((name, i) => ({
      label: this.labels[i] || name, stroke: COLORS[i % COLORS.length], width: 2, scale: i === 0 ? 'y' : `y${i}`,
    }))];
    const axes = [{}, ...this.names.map((_, i) => ({ scale: i === 0 ? 'y' : `y${i}`, side: i % 2 ? 1 : 3,
      stroke: COLORS[i % COLORS.length], show: i < 2, size: 64 }))];
    const { width } = this.container.getBoundingClientRect();
    this.plot = new UPlot({ width: Math.max(200, width), height: 220, series, axes, legend: { live: true } },
      this.data(), this.container);
  }

  // What the plot draws: nothing until a second point gives the time axis a span (uPlot
  // spreads a single point over years).
  data() {
    if (this.times.length < 2) return [[], ...this.columns.map(() => [])];
    return [this.times, ...this.columns];
  }

  // Takes a values event: {time, values: [shown...]}.
  add(time, values) {
    if (!this.names.length) return;
    let relevant = false;
    for (const v of values) {
      if (this.names.includes(v.name)) {
        relevant = true;
        this.last.set(v.name, typeof v.value === 'number' ? v.value : null);
      }
    }
    if (!relevant) return;
    this.times.push(Date.parse(time) / 1000);
    this.names.forEach((name, i) => this.columns[i].push(this.last.has(name) ? this.last.get(name) : null));
    if (this.times.length > MAX_POINTS) {
      this.times.shift();
      for (const c of this.columns) c.shift();
    }
    if (!this.paused && this.plot) this.plot.setData(this.data());
  }

  setPaused(paused) {
    this.paused = paused;
    if (!paused && this.plot) this.plot.setData(this.data());
  }

  resize() {
    if (!this.plot) return;
    const { width } = this.container.getBoundingClientRect();
    if (width > 0) this.plot.setSize({ width, height: 220 });
  }

  points() {
    return this.times.length;
  }

  // time,VAR... one row a point, times as UTC ISO text.
  csv() {
    const rows = [['time', ...this.names].join(',')];
    this.times.forEach((time, i) => {
      const cells = this.columns.map((c) => (c[i] === null || c[i] === undefined ? '' : String(c[i])));
      rows.push([new Date(time * 1000).toISOString(), ...cells].join(','));
    });
    return `${rows.join('\n')}\n`;
  }

  exportCsv() {
    const stamp = new Date().toISOString().replace(/[-:]/g, '').slice(0, 15);
    saveText(`trend-${stamp}.csv`, this.csv(), 'text/csv');
  }
}
