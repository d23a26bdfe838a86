import { useCallback, useRef, useState } from 'react';
import { commands } from '../shared/commands.js';
import { useStatusAction } from './useStatusAction.js';

// The settings view's update steps: the check, which keeps what it found in `updateInfo`, and the
// install of the version found, which refuses until a check has found one. `updateAction` names
// the step that runs ('check', 'install'), else null; a step pressed while another runs is ignored.
// `clearUpdateInfo` forgets what the last check found.
export function useAppUpdate(setStatus) {
  const [updateInfo, setUpdateInfo] = useState(null);
  const [updateAction, runUpdate, updateActionRef] = useStatusAction(null, setStatus);
  const clearUpdateInfo = useCallback(() => setUpdateInfo(null), []);

  // The install reads the latest check rather than that of the render that made it.
  const latestInfo = useRef(null);
  latestInfo.current = updateInfo;

  const checkUpdate = () => {
    if (updateActionRef.current !== null) return;
    runUpdate(
      'check',
      '检查更新失败',
      async () => {
        setStatus('检查更新中...', '');
        const info = await commands.checkAppUpdate();
        setUpdateInfo(info ?? null);
        const found = info?.available === true && typeof info?.version === 'string' && info.version !== '';
        setStatus(found ? `发现新版本 ${info.version}` : '当前已是最新', 'ok');
      },
      () => setUpdateInfo(null),
    );
  };

  const installUpdate = () => {
    if (updateActionRef.current !== null) return;
    const info = latestInfo.current;
    if (!info || info.available !== true) {
      setStatus('请先检查更新', 'error');
      return;
    }
    runUpdate('install', '安装更新失败', async () => {
      setStatus('安装更新中...', '');
      await commands.installAppUpdate();
      setStatus('更新已安装，正在重启', 'ok');
    });
  };

  return { updateInfo, updateAction, checkUpdate, installUpdate, clearUpdateInfo };
}
