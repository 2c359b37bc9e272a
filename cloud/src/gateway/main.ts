// The gateway process that `stack start` runs in the background.
import { readConfig, readSecrets, host, stackPaths, stackPorts } from "../config.js";
import { adminConnection, authenticatorConnection } from "../postgres.js";
import { Db } from "./db.js";
import type { Gateway } from "./http.js";
import { listen, loadRoutes } from "./server.js";

const paths = stackPaths();
const secrets = readSecrets(paths);
const db = new Db(adminConnection(secrets), authenticatorConnection(secrets));
const gateway: Gateway = { paths, secrets, config: () => readConfig(paths), db };
const ports = stackPorts();
const routes = await loadRoutes();
const servers = await listen(gateway, routes, host, ports.http, ports.https);
console.log(`gateway listening on http://${host}:${ports.http} and https://${host}:${ports.https}`);

let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await servers.close();
  await db.end();
  process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
