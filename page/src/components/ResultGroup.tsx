// One line of a result group: a base name, and what is said about it.
export interface ResultItem {
  name: string;
  note?: string;
}

// A block of the RAW scan's plan: its title and count over its lines, or
// "Dosya yok" when it has none.
export function ResultGroup({ title, tone, items }: { title: string; tone: "success" | "warning" | "danger"; items: ResultItem[] }) {
  return (
    <div className={`result-group ${tone}`}>
      <div>
        <strong>{title}</strong>
        <b>{items.length}</b>
      </div>
      {items.length > 0 ? (
        <ul>
          {items.map((item, index) => (
            <li key={index}>
              <bdi>{item.name}</bdi>
              {item.note}
            </li>
          ))}
        </ul>
      ) : (
        <p>Dosya yok</p>
      )}
    </div>
  );
}
