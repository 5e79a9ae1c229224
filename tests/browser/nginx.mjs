// Debian's nginx in front of an application for the browser tests: TLS at
// nginx, plain HTTP to the application, started as the test's user with a
// configuration of its own in a temporary folder (its pid file, logs and
// temporary files there too) on a port of its own, on 127.0.0.1 and [::1].
// The proxy's part of the configuration is the one the README gives;
// `proxy_bind` has nginx reach the application from 127.0.0.3, so that the
// proxy's address is none of the browsers' (127.0.0.1, ::1).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const NGINX = process.env.KZQ_NGINX || '/usr/sbin/nginx';
// The address nginx speaks to the application from.
export const PROXY_ADDRESS = '127.0.0.3';

// A port that is free on 127.0.0.1 and on ::1 now.
async function freePort() {
  for (let tries = 0; tries < 20; tries++) {
    const port = await new Promise((resolve, reject) => {
      const server = net.createServer();
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => {
        const { port: p } = server.address();
        server.close(() => resolve(p));
      });
    });
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(false));
      server.listen(port, '::1', () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error('no port free on both 127.0.0.1 and ::1');
}

// Whether this machine has IPv6 on loopback.
export async function hasIPv6Loopback() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(0, '::1', () => server.close(() => resolve(true)));
  });
}

// The configuration: the README's server block, with the test's port, certificate and upstream.
function configuration(folder, port, certificate, upstreamPort) {
  return `worker_processes 1;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log warn;
events { worker_connections 512; }
http {
  access_log ${folder}/access.log;
  client_body_temp_path ${folder}/body;
  proxy_temp_path ${folder}/proxy;
  fastcgi_temp_path ${folder}/fastcgi;
  uwsgi_temp_path ${folder}/uwsgi;
  scgi_temp_path ${folder}/scgi;

  map $http_upgrade $connection_upgrade {
    default upgrade;
    ''      close;
  }

  server {
    listen 127.0.0.1:${port} ssl;
    listen [::1]:${port} ssl;
    ssl_certificate     ${certificate};
    ssl_certificate_key ${certificate};

    client_max_body_size 0;

    location / {
      proxy_pass http://127.0.0.1:${upstreamPort};
      proxy_bind ${PROXY_ADDRESS};
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection $connection_upgrade;
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_set_header X-Forwarded-Host $http_host;
      proxy_set_header Forwarded "";
      proxy_read_timeout 1h;
      proxy_send_timeout 1h;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
}
`;
}

async function reachable(port, until) {
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (ok) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

// nginx in front of http://127.0.0.1:upstreamPort/, TLS with the PEM file
// (certificate and key); its URLs on 127.0.0.1 and [::1].
export async function startNginx(upstreamPort, certificate) {
  const folder = mkdtempSync(path.join(tmpdir(), 'kzq-nginx-'));
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const conf = path.join(folder, 'nginx.conf');
    writeFileSync(conf, configuration(folder, port, certificate, upstreamPort));
    mkdirSync(path.join(folder, 'logs'), { recursive: true });
    const child = spawn(NGINX, ['-p', folder, '-c', conf, '-e', path.join(folder, 'error.log'), '-g', 'daemon off;'],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    let gone = false;
    exited.then(() => { gone = true; });
    const up = await reachable(port, Date.now() + 10000);
    if (up && !gone) {
      return {
        port,
        url: `https://127.0.0.1:${port}/`,
        url6: `https://[::1]:${port}/`,
        log: () => (existsSync(path.join(folder, 'error.log')) ? readFileSync(path.join(folder, 'error.log'), 'utf8') : ''),
        async stop() {
          if (!gone) {
            child.kill('SIGTERM');
            await exited;
          }
          rmSync(folder, { recursive: true, force: true });
        },
      };
    }
    if (!gone) {
      child.kill('SIGKILL');
      await exited;
    }
    const log = existsSync(path.join(folder, 'error.log')) ? readFileSync(path.join(folder, 'error.log'), 'utf8') : '';
    // A port taken meanwhile: another one; anything else is told.
    if (attempt >= 2 || !/Address already in use/.test(stderr + log)) {
      rmSync(folder, { recursive: true, force: true });
      throw new Error(`nginx did not start:\n${stderr}\n${log}`);
    }
  }
}
