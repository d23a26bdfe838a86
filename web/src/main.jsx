import { createRoot } from 'react-dom/client';
import './styles/global.css';
import './styles/media.css';
import { RootView } from './RootView.jsx';

createRoot(document.getElementById('root')).render(<RootView />);
