// Runs the benchmark encoder's ONNX form with onnxruntime for
// bench_fastconformer_encoder, which drives it by lines on standard input and
// reads one answer line per command:
//   load <threads>  -> "loaded <seconds>"   (a new session; the old one is released)
//   run             -> "ran <milliseconds>"
//   save <file>     -> "saved"              (the last output as raw little-endian fp32)
// Arguments: <model.onnx> <input.bin> <input name> <dims...>. Its waiting threads
// spin as onnxruntime's do by default; TAMO_ORT_SPIN=0 turns that off.
'use strict';
const ort = require('onnxruntime-node');
const fs = require('fs');
const readline = require('readline');

const [modelPath, inputPath, inputName, ...dimTexts] = process.argv.slice(2);
const bytes = fs.readFileSync(inputPath);
const input = new ort.Tensor('float32', new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4),
                             dimTexts.map(Number));
let session = null;
let last = null;

async function handle(line) {
  const [command, argument] = line.trim().split(/\s+/);
  if (command === 'load') {
    if (session) await session.release();
    session = null;
    const options = {
      intraOpNumThreads: Number(argument), interOpNumThreads: 1, executionMode: 'sequential',
      graphOptimizationLevel: 'all',
    };
    if (process.env.TAMO_ORT_SPIN === '0') options.extra = {session: {intra_op: {allow_spinning: '0'}}};
    const start = process.hrtime.bigint();
    session = await ort.InferenceSession.create(modelPath, options);
    return `loaded ${Number(process.hrtime.bigint() - start) / 1e9}`;
  }
  if (command === 'run') {
    const start = process.hrtime.bigint();
    const results = await session.run({[inputName]: input});
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    last = results[session.outputNames[0]].data;
    return `ran ${ms}`;
  }
  if (command === 'save') {
    fs.writeFileSync(argument, Buffer.from(last.buffer, last.byteOffset, last.byteLength));
    return 'saved';
  }
  throw new Error(`unknown command ${line}`);
}

let queue = Promise.resolve();
readline.createInterface({input: process.stdin}).on('line', (line) => {
  queue = queue.then(() => handle(line))
      .then((answer) => process.stdout.write(answer + '\n'))
      .catch((error) => {
        process.stdout.write(`error ${String(error.message || error).replace(/\n/g, ' ')}\n`);
      });
});
