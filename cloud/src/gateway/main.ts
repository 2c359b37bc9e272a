// The gateway process that `stack start` runs in the background.
import { readConfig, readSecrets, host, stackPaths, stackPorts } from "../config.js";
import { adminConnection, authenticatorConnection } from "../postgres.js";
import { Db } from "./db.js";
import { memoTable, type Gateway } from "./http.js";
import { listen, loadRoutes } from "./server.js";

async function main(): Promise<void> {
  const paths = stackPaths();
  const secrets = readSecrets(paths);
  const db = new Db(adminConnection(secrets), authenticatorConnection(secrets));
  const gateway: Gateway = { paths, secrets, config: () => readConfig(paths), db, memo: memoTable() };
  const ports = stackPorts();
  const servers = await listen(gateway, await loadRoutes(), host, ports.http, ports.https);
  console.log(`gateway listening on http://${host}:${ports.http} and https://${host}:${ports.https}`);

  const stop = async () => {
    process.removeAllListeners("SIGTERM").removeAllListeners("SIGINT");
    await servers.close();
    await db.end();
    process.exit(0);
  };
  process.once("SIGTERM", stop);
  process.once("SIGINT", stop);
}

main().catch((error: Error) => {
  console.error(`gateway: ${error.message}`);
  process.exit(1);
});
