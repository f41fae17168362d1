// The log files and what one of them says.

export interface LogFile {
  name: string;
  path: string;
  bytes: number;
  modifiedAt: string | null;
}

export interface LogText {
  path: string;
  text: string;
  truncated: boolean;
  ready: boolean;
}
