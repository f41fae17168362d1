// Times Node's URL on the [input, base] pairs of the JSON file named on the
// command line: parse and serialise every pair, as many rounds as asked (in
// five batches; the fastest batch counts, as the machine may be busy), and
// print the nanoseconds per operation.
'use strict';
const fs = require('fs');

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const rounds = Number(process.argv[3] || 1000);
let sink = 0;
const run = (count) => {
  for (let r = 0; r < count; r++) {
    for (const [input, base] of cases) {
      try {
        const url = base === null ? new URL(input) : new URL(input, base);
        sink += url.href.length;
      } catch {
        sink += 1;  // a few table inputs are newer than Node's engine
      }
    }
  }
};
run(Math.max(1, Math.floor(rounds / 10)));  // warm-up
const batch = Math.max(1, Math.floor(rounds / 5));
let best = Infinity;
for (let b = 0; b < 5; b++) {
  const start = process.hrtime.bigint();
  run(batch);
  best = Math.min(best, Number(process.hrtime.bigint() - start) / (batch * cases.length));
}
console.log(JSON.stringify({ nsPerOp: best, sink }));
