// "Add existing projects": choose folders, scan a folder, or import a
// companion project list. Each runs through the shell's action wrapper.
import { api, dialogPaths } from '../api';
import { Icon } from '../Icon';
import { importToast } from '../projectList';
import { Sheet } from '../Sheet';
import type { ImportResult } from '../types/projects';

export interface AddProjectsDialogProps {
  pending: boolean;
  onClose: () => void;
  // Runs the action; its answer (when not undefined) becomes the toast.
  run: (action: () => Promise<string | undefined>) => void;
  onImported: () => void;
}

export function AddProjectsDialog({ pending, onClose, run, onImported }: AddProjectsDialogProps) {
  const added = (result: ImportResult) => {
    onImported();
    return importToast(result);
  };
  const chooseFolders = () =>
    run(async () => {
      const paths = dialogPaths(await api.chooseFolders());
      if (paths.length === 0) return undefined;
      return added(await api.add(paths));
    });
  const scanFolder = () =>
    run(async () => {
      const [folder] = dialogPaths(await api.chooseFolder());
      if (!folder) return undefined;
      const found = await api.scan(folder);
      return added(await api.add(found));
    });
  const importList = () =>
    run(async () => {
      const [file] = dialogPaths(await api.chooseList());
      if (!file) return undefined;
      return added(await api.importList(file));
    });
  return (
    <Sheet
      open
      title="Add existing projects"
      description="Select Unity project folders, scan a folder, or import a companion project list."
      onClose={onClose}
      busy={pending}
      testId="add-dialog"
    >
      <div className="import-options">
        <button type="button" className="primary" data-testid="add-choose-folders" disabled={pending} onClick={chooseFolders}>
          <Icon name="folder" />
          Choose project folders
        </button>
        <button type="button" className="secondary" data-testid="add-scan-folder" disabled={pending} onClick={scanFolder}>
          <Icon name="search" />
          Scan a folder
        </button>
        <button type="button" className="secondary" data-testid="add-import-list" disabled={pending} onClick={importList}>
          <Icon name="inbox" />
          Import project list
        </button>
      </div>
    </Sheet>
  );
}
