// Parses every [input, base] pair of the JSON file named on the command line
// with Node's URL and prints the components as one JSON array (null where
// parsing throws).
'use strict';
const fs = require('fs');

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = cases.map(([input, base]) => {
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return null;
  }
  return {
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    host: url.host,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
    searchParams: [...url.searchParams],
  };
});
fs.writeFileSync(process.argv[3], JSON.stringify(results));
