// The front end's copy of the application configuration, as JSON text; only its version is read.
import { version } from "../package.json";

export default JSON.stringify({ version });
