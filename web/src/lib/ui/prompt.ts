// The one-field prompt's rule: what may be confirmed.

export interface PromptOptions {
  title: string;
  message: string;
  initialValue?: string;
  placeholder?: string;
  confirmLabel?: string;
  required?: boolean;
  /** Gets the value as typed, untrimmed; answers an error text or nothing. */
  validation?: (value: string) => string | null | undefined;
}

export function promptError(value: string, validation?: PromptOptions["validation"]): string | null {
  return validation?.(value) || null;
}

export function promptValid(value: string, required: boolean, validation?: PromptOptions["validation"]): boolean {
  return (!required || value.trim() !== "") && promptError(value, validation) === null;
}
