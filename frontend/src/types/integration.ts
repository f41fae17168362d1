// The desktop integration: which links and files open in Quenlow.

export interface IntegrationChoices {
  ownLinks: boolean;
  ownFiles: boolean;
  companionLinks: boolean;
  companionFiles: boolean;
}

export interface IntegrationStatus {
  available: boolean;
  executable?: string;
  choices: IntegrationChoices;
  associations: { name: string; offered: boolean; defaultHandler: string }[];
}
