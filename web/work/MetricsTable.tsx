// The metrics table of a review's data section: columns found by their names, numbers read from
// free text, and the change and achievement figures.
import { t } from "../shell/i18n";
import { Button, fieldStyle } from "../shell/ui";
import type { MetricTable } from "./reviewDoc";
import "./work.css";

// A new table's columns are named in the person's language.
export const defaultColumns = (): string[] => [t("指标", "Metric"), t("目标", "Target"), t("实际", "Actual"), t("上季度", "Last quarter"), t("备注", "Notes")];
export const newColumn = (): string => t("新列", "New column");

export function tableOf(table: MetricTable | undefined): MetricTable {
  return table && table.columns?.length ? table : { columns: defaultColumns(), rows: [] };
}

export interface RoleNames {
  actual: string[];
  last: string[];
  target: string[];
}

// Chinese names count in every language; headings in the person's own language count too.
const CHINESE: RoleNames = { actual: ["实际", "本季"], last: ["上季"], target: ["目标"] };
const ownRoleNames = (): RoleNames => ({ actual: [t("实际", "Actual")], last: [t("上季度", "Last quarter")], target: [t("目标", "Target")] });

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Chinese names match anywhere in a heading; others as whole words in any case ("Ist" not in "Liste").
function named(names: string[]): (column: string) => boolean {
  const patterns = names.map((w) => (/[\u3400-\u9fff]/.test(w) ? new RegExp(escape(w)) : new RegExp(`(?<![\\p{L}\\p{N}])${escape(w)}(?![\\p{L}\\p{N}])`, "iu")));
  return (column) => patterns.some((p) => p.test(column));
}

export function columnRoles(columns: string[], own: RoleNames = ownRoleNames()): { actual: number; last: number; target: number } {
  const find = (role: keyof RoleNames) => columns.findIndex(named([...CHINESE[role], ...own[role]]));
  return { actual: find("actual"), last: find("last"), target: find("target") };
}

/** The first number in a cell: "," ignored, 万 multiplies by 10,000 and k or K by 1,000. */
export function parseMetric(cell: string | undefined): number | null {
  if (!cell) return null;
  const m = /-?\d+(\.\d+)?/.exec(cell.replace(/,/g, ""));
  if (!m) return null;
  let n = Number(m[0]);
  if (cell.includes("万")) n *= 10_000;
  if (/[kK]/.test(cell)) n *= 1_000;
  return n;
}

// Halves go up, also below zero (-2.5 → -2).
const round = (n: number) => Math.floor(n + 0.5);

export function rowFigures(row: string[], roles: ReturnType<typeof columnRoles>): { vsP: number | null; vsT: number | null } {
  const a = roles.actual >= 0 ? parseMetric(row[roles.actual]) : null;
  if (a === null) return { vsP: null, vsT: null };
  const l = roles.last >= 0 ? parseMetric(row[roles.last]) : null;
  const target = roles.target >= 0 ? parseMetric(row[roles.target]) : null;
  return { vsP: l ? round(((a - l) / Math.abs(l)) * 100) : null, vsT: target ? round((a / target) * 100) : null };
}

function Figures({ row, roles }: { row: string[]; roles: ReturnType<typeof columnRoles> }) {
  const { vsP, vsT } = rowFigures(row, roles);
  return (
    <span style={{ display: "inline-flex", flexDirection: "column", gap: 2, fontSize: 12, whiteSpace: "nowrap" }}>
      {vsP !== null && (
        <span data-testid="metric-change" style={{ color: vsP <= -10 ? "var(--danger)" : vsP >= 0 ? "#059669" : "var(--ink-2)", fontWeight: vsP <= -10 ? 600 : 400 }}>
          {vsP >= 0 ? "↑" : "↓"}
          {Math.abs(vsP)}%
        </span>
      )}
      {vsT !== null && (
        <span data-testid="metric-achieved" style={{ color: vsT < 85 ? "var(--danger)" : "var(--ink-2)" }}>
          {t("达成 {n}%", "{n}% achieved", { n: vsT })}
        </span>
      )}
    </span>
  );
}

const cellStyle = { border: "1px solid var(--line)", padding: 4, verticalAlign: "middle" } as const;

export function MetricsTable({ table: raw, readOnly, onChange }: { table: MetricTable | undefined; readOnly?: boolean; onChange: (table: MetricTable) => void }) {
  const table = tableOf(raw);
  if (readOnly && table.rows.length === 0) return null;
  const roles = columnRoles(table.columns);
  const setCell = (r: number, c: number, value: string) => onChange({ ...table, rows: table.rows.map((row, i) => (i === r ? row.map((v, j) => (j === c ? value : v)) : row)) });
  const input = (value: string, set: (v: string) => void, label: string, placeholder?: string) => (
    <input aria-label={label} value={value} placeholder={placeholder} onChange={(e) => set(e.target.value)} className="metrics-table-field" style={{ ...fieldStyle, height: 28, border: "none" }} />
  );
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6, overflowX: "auto" }}>
      <table style={{ borderCollapse: "collapse", fontSize: 13 }}>
        <thead>
          <tr>
            {table.columns.map((col, c) => (
              <th key={c} style={{ ...cellStyle, fontWeight: 500, background: "var(--panel)" }}>
                {readOnly ? col : input(col, (v) => onChange({ ...table, columns: table.columns.map((x, j) => (j === c ? v : x)) }), t("列名", "Column name"))}
              </th>
            ))}
            <th style={{ ...cellStyle, fontWeight: 500, background: "var(--panel)", whiteSpace: "nowrap" }}>{t("环比 / 达成", "Change / achieved")}</th>
            {!readOnly && <th style={{ ...cellStyle, background: "var(--panel)" }} />}
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row, r) => (
            <tr key={r} data-testid="metric-row">
              {table.columns.map((col, c) => (
                <td key={c} style={cellStyle}>
                  {readOnly ? row[c] ?? "" : input(row[c] ?? "", (v) => setCell(r, c, v), col || t("单元格", "Cell"), c === 0 ? t("指标名", "Metric name") : undefined)}
                </td>
              ))}
              <td style={cellStyle}>
                <Figures row={row} roles={roles} />
              </td>
              {!readOnly && (
                <td style={cellStyle}>
                  <button type="button" aria-label={t("删除行", "Delete row")} onClick={() => onChange({ ...table, rows: table.rows.filter((_, i) => i !== r) })} className="metrics-table-delete">
                    ×
                  </button>
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {!readOnly && (
        <div style={{ display: "flex", gap: 8 }}>
          <Button size="sm" onClick={() => onChange({ ...table, rows: [...table.rows, table.columns.map(() => "")] })}>
            {t("＋ 添加指标", "＋ Add metric")}
          </Button>
          <Button size="sm" kind="plain" onClick={() => onChange({ columns: [...table.columns, newColumn()], rows: table.rows.map((row) => [...row, ""]) })}>
            {t("＋ 列", "＋ Column")}
          </Button>
        </div>
      )}
    </div>
  );
}
