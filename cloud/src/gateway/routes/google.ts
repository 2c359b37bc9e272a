// The stand-in Google of development and tests (../../google/routes.ts).
export { routes } from "../../google/routes.js";
