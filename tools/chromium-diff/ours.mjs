// Our parser's dumps through the tree-dump program (tools/tree-dump), kept running as a child
// process that answers one JSON line per request line.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export class OurParser {
  constructor(program) {
    this.child = spawn(program, ['--lines'], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    this.failure = null;
    createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const resolve = this.waiting.shift();
      if (resolve) resolve(JSON.parse(line));
    });
    const fail = (why) => {
      this.failure = new Error(`tree-dump ${why}`);
      for (const resolve of this.waiting.splice(0)) resolve(null);
    };
    this.child.on('error', (error) => fail(`cannot run ${program}: ${error.message}`));
    this.child.on('exit', (code, signal) => fail(`ended with ${signal ?? 'status ' + code}`));
  }

  // The dumps of `inputs`, all of `kind` ("fragment": context div, or "document").
  async dump(kind, inputs) {
    if (this.failure) throw this.failure;
    const answers = inputs.map(() => new Promise((resolve) => this.waiting.push(resolve)));
    const lines = inputs.map((input) => JSON.stringify(kind === 'document' ? { input } : { input, context: 'div' }));
    this.child.stdin.write(lines.join('\n') + '\n');
    const dumps = await Promise.all(answers);
    if (this.failure) throw this.failure;
    return dumps;
  }

  close() {
    this.child.stdin.end();
  }
}
