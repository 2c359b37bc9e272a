import { defineConfig } from "vitest/config";
import base from "./vitest.config";

// The real-window measurements beside the RAW view's tests (never run by a
// test stage): `npx vitest run --config e2e/rawview/measure.config.ts`.
export default defineConfig({ ...base, test: { ...base.test, include: ["**/*.measure.ts"] } });
