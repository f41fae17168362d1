// Answers version and range questions with the npm `semver` package, for the C++ differential test.
// Input (JSON file named by argv[2]):
//   {versions: [text], compare: [[i, j]], ranges: [text], pairs: [[rangeIndex, versionIndex]]}
// Output (stdout, JSON):
//   {versions: [canonical text with build, or null], compare: [-1|0|1|null], ranges: [valid?],
//    pairs: [[setSemantics, packageSemantics]]}
// "setSemantics" treats " || " as the union of its alternatives, as npm documents it; the package
// itself reads an alternative that matches every release as "*" and drops the others, pre-releases
// included ("packageSemantics").
'use strict'

const fs = require('fs')
const semver = require('semver')

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))

const parsed = input.versions.map((text) => {
  try {
    return new semver.SemVer(text)
  } catch {
    return null
  }
})

const versions = parsed.map((v) => (v ? v.version + (v.build.length ? '+' + v.build.join('.') : '') : null))

const compare = input.compare.map(([i, j]) =>
  parsed[i] && parsed[j] ? semver.compare(parsed[i], parsed[j]) : null)

const ranges = input.ranges.map((text) => {
  try {
    const whole = new semver.Range(text)
    const alternatives = text.trim().replace(/\s+/g, ' ').split('||').map((alt) => new semver.Range(alt))
    return { whole, alternatives }
  } catch {
    return null
  }
})

const pairs = input.pairs.map(([r, v]) => {
  const range = ranges[r]
  const version = parsed[v]
  if (!range || !version) return [false, false]
  return [range.alternatives.some((alt) => alt.test(version)), range.whole.test(version)]
})

process.stdout.write(JSON.stringify({ versions, compare, ranges: ranges.map((r) => r !== null), pairs }))
