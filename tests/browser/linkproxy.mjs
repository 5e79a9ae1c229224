// A link of the tests' own between the browser and a server, on loopback: a
// TCP proxy that passes bytes both ways until told otherwise. It can go
// silent in both directions with every TCP connection kept open (a router
// that forgot them, a lid closed) and come back, the connections that were
// silent then reset as such a router resets them; and it can cut a
// connection at the first byte of the answer to a request whose head
// matches a pattern.
import net from 'node:net';

export class LinkProxy {
  constructor(targetPort) {
    this.targetPort = targetPort;
    this.pairs = new Set();
    this.silent = false;
    // The request heads seen from the browser, by their first line.
    this.requests = [];
    this.cuts = [];  // {pattern, done}
  }

  async start() {
    this.server = net.createServer((client) => this.pair(client));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}/`;
    return this;
  }

  pair(client) {
    const upstream = net.connect({ host: '127.0.0.1', port: this.targetPort });
    // silentFrom: whether this pair was open when the link went silent;
    // held: what came while silent on a pair made then, passed on when the link is back.
    const pair = { client, upstream, silentFrom: false, held: [], cutArmed: null, head: '' };
    this.pairs.add(pair);
    // A close at one end reaches the other, but not over a silent link:
    // there the other end stays open until the link is back.
    const end = () => {
      if (this.silent && pair.silentFrom) return;
      if (!this.pairs.delete(pair)) return;
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end);
    upstream.on('error', end);
    client.on('close', end);
    upstream.on('close', end);
    client.on('data', (chunk) => {
      this.noteRequest(pair, chunk);
      this.pass(pair, upstream, chunk);
    });
    upstream.on('data', (chunk) => {
      if (pair.cutArmed) {
        pair.cutArmed.done = true;
        pair.cutArmed = null;
        // The answer's first byte: the connection goes, nothing of it passed on.
        client.resetAndDestroy();
        upstream.destroy();
        this.pairs.delete(pair);
        return;
      }
      this.pass(pair, client, chunk);
    });
  }

  // The first line of each request head the browser sends; a head that an
  // armed cut matches arms it on this connection.
  noteRequest(pair, chunk) {
    pair.head += chunk.toString('latin1');
    for (;;) {
      const line = pair.head.match(/^(GET|POST|HEAD|PUT|DELETE|OPTIONS) (\S+) HTTP\/1\.[01]\r\n/m);
      if (!line) break;
      this.requests.push(`${line[1]} ${line[2]}`);
      pair.head = pair.head.slice(line.index + line[0].length);
      const cut = this.cuts.find((c) => !c.done && !c.armed && c.pattern.test(`${line[1]} ${line[2]}`));
      if (cut) {
        cut.armed = true;
        pair.cutArmed = cut;
      }
    }
    // Keeps no more than a head's worth of a body that is passing.
    if (pair.head.length > 8192) pair.head = pair.head.slice(-8192);
  }

  pass(pair, to, chunk) {
    if (this.silent) {
      // A pair that was open when the link went silent gets nothing through;
      // one made since waits for the link.
      if (pair.silentFrom) return;
      pair.held.push([to, chunk]);
      return;
    }
    to.write(chunk);
  }

  // Nothing passes either way from now on; every connection stays open.
  silence() {
    this.silent = true;
    for (const pair of this.pairs) pair.silentFrom = true;
  }

  // The link is back: the connections that were open while it was silent
  // are reset (the router forgot them), those made since go on.
  restore() {
    this.silent = false;
    for (const pair of [...this.pairs]) {
      if (pair.silentFrom) {
        this.pairs.delete(pair);
        pair.client.resetAndDestroy();
        pair.upstream.resetAndDestroy();
        continue;
      }
      for (const [to, chunk] of pair.held) to.write(chunk);
      pair.held = [];
    }
  }

  // The next request whose first line ("POST /path") matches loses its
  // connection at the first byte of the server's answer; the cut's `done`
  // is true once that happened.
  cutAnswer(pattern) {
    const cut = { pattern, done: false, armed: false };
    this.cuts.push(cut);
    return cut;
  }

  async stop() {
    for (const pair of this.pairs) {
      pair.client.destroy();
      pair.upstream.destroy();
    }
    this.pairs.clear();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
