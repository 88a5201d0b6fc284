// Agent definitions, preferences files and running units, as the end-to-end tests see them.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { systemctl } from './session.mjs';

const escapeXml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const unescapeXml = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
  .replace(/&apos;/g, "'").replace(/&amp;/g, '&');

function plistValue(value) {
  if (typeof value === 'boolean') return value ? '<true/>' : '<false/>';
  if (typeof value === 'string') return `<string>${escapeXml(value)}</string>`;
  if (Number.isInteger(value)) return `<integer>${value}</integer>`;
  if (Array.isArray(value)) return `<array>${value.map(plistValue).join('')}</array>`;
  return `<dict>${Object.entries(value).map(([key, entry]) => `<key>${escapeXml(key)}</key>${plistValue(entry)}`).join('')}</dict>`;
}

// An XML property list of strings, integers, booleans, arrays and dictionaries.
export function plistXml(root) {
  return '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n' +
    `<plist version="1.0">${plistValue(root)}</plist>\n`;
}

// The dictionary of strings under `key` in an XML property list, or undefined.
export function stringDictionary(xml, key) {
  const found = xml.match(new RegExp(`<key>${key}</key>\\s*<dict>([\\s\\S]*?)</dict>`));
  if (!found) return undefined;
  const entries = {};
  for (const [, name, value] of found[1].matchAll(/<key>([^<]*)<\/key>\s*<string>([^<]*)<\/string>/g)) {
    entries[unescapeXml(name)] = unescapeXml(value);
  }
  return entries;
}

// The main process of a unit of the user manager, or 0 when it runs none.
export async function mainPid(unit) {
  const shown = await systemctl('show', '--property=MainPID', '--value', unit);
  return Number(shown.trim()) || 0;
}

// The environment a process was started with.
export function environmentOf(pid) {
  const environment = {};
  for (const entry of readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)) {
    const equals = entry.indexOf('=');
    environment[entry.slice(0, equals)] = entry.slice(equals + 1);
  }
  return environment;
}

// A copy at `copy` of the bundle `bundle` whose agent definition asks for the takeover: the
// legacy service's port 4789, neither HOME nor EMRO_DURABLE_STATE, and `extra` variables for
// the service. Made once: a copy already there is taken as it is.
export function takeoverBundle(bundle, copy, extra = {}) {
  if (existsSync(copy)) return copy;
  mkdirSync(dirname(copy), { recursive: true });
  cpSync(bundle, copy, { recursive: true, verbatimSymlinks: true });
  const definitionPath = `${copy}/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist`;
  const definition = readFileSync(definitionPath, 'utf8');
  const portEntry = /<key>EMRO_DURABLE_PORT<\/key>\s*<string>\d+<\/string>/;
  assert.match(definition, portEntry);
  assert.doesNotMatch(definition, /<key>(HOME|EMRO_DURABLE_STATE)<\/key>/);
  const entries = Object.entries({ EMRO_DURABLE_PORT: '4789', ...extra })
    .map(([name, value]) => `<key>${escapeXml(name)}</key><string>${escapeXml(value)}</string>`).join('');
  writeFileSync(definitionPath, definition.replace(portEntry, entries));
  return copy;
}
