import { useRef } from 'react';
import { commands } from '../shared/commands.js';
import { summarizeDedupe, summarizeRepair, summarizeScan } from './settingsModel.js';
import { useStatusAction } from './useStatusAction.js';

// The maintenance jobs of the settings view on the saved source folders: scan, repair of image
// extensions and the duplicate check. Each refuses while the form has unsaved changes, shows its
// progress and then its summary in the status line, and gives the new image count when it ends.
// `runningTask` names the job that runs ('scan', 'repair', 'dedupe'), else null.
export function useMaintenanceTasks({ isDirty, savedPaths, setStatus, setImageCount }) {
  const [runningTask, runTask] = useStatusAction(null, setStatus);

  // The jobs read the latest values here rather than those of the render that made them.
  const latest = useRef({});
  latest.current = { isDirty, savedPaths };

  const runMaintenanceTask = (task, fallback, job) => {
    if (latest.current.isDirty) {
      setStatus('请先保存', 'error');
      return undefined;
    }
    return runTask(task, fallback, async () => {
      const summary = await job(latest.current.savedPaths);
      if (summary === null) return;
      setImageCount(summary.result?.total);
      setStatus(summary.text, 'ok');
    });
  };

  const runScan = () =>
    runMaintenanceTask('scan', '扫描失败', async (paths) => {
      setStatus('扫描中...', '');
      const result = await commands.scanLibrary({ paths });
      return { result, text: summarizeScan(result) };
    });
  const runRepair = () =>
    runMaintenanceTask('repair', '修复失败', async (paths) => {
      setStatus('修复中...', '');
      const result = await commands.repairImageExtensions({ paths });
      return { result, text: summarizeRepair(result) };
    });
  const runDedupe = () =>
    runMaintenanceTask('dedupe', '检测失败', async (paths) => {
      setStatus('选择目录...', '');
      const destination = await commands.pickDuplicateFolder();
      if (destination === null || destination === undefined || destination === '') {
        setStatus('', '');
        return null;
      }
      setStatus('检测中...', '');
      const result = await commands.deduplicateResources({ paths, destinationPath: destination });
      return { result, text: summarizeDedupe(result) };
    });

  return { runningTask, runScan, runRepair, runDedupe };
}
