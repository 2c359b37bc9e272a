// Placeholder until the page's screens land: the product's loading screen.
export default function App() {
  return (
    <div className="loading-screen">
      <div className="spinner" />
    </div>
  );
}
