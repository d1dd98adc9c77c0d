import { render } from 'preact';
import { install_bridge } from './bridge/bridge.js';
import { AppShell } from './app_shell.jsx';
import './app.css';

install_bridge(window);
render(<AppShell />, document.getElementById('root'));
