// A vitest reporter that fails the run when no test passed or failed, as when a file filter or a
// name pattern (-t) matches only skipped tests: such a run tested nothing and must not pass.
export default class NoTestsReporter {
  onTestRunEnd(testModules) {
    let ran = 0;
    for (const module of testModules) {
      for (const test of module.children.allTests()) {
        const { state } = test.result();
        if (state === 'passed' || state === 'failed') ran++;
      }
    }
    if (ran === 0) {
      console.error('No test ran: every test the filters matched was skipped.');
      process.exitCode = 1;
    }
  }
}
