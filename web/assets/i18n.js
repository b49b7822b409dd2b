// The page's own texts in the languages the module speaks. The device's texts (labels, help,
// enumerations, status bits) come from the server in the language asked with ?lang=.

export const LANGUAGES = [
  { code: 'en', name: 'English', html: 'en' },
  { code: 'de', name: 'Deutsch', html: 'de' },
  { code: 'fr', name: 'Français', html: 'fr' },
  { code: 'it', name: 'Italiano', html: 'it' },
  { code: 'kt', name: '日本語', html: 'ja' },
];

// Each key once, its text per language; {0}, {1} are filled in by t().
const TEXTS = {
  title: ['Device configuration', 'Gerätekonfiguration', "Configuration de l'appareil", 'Configurazione del dispositivo', 'デバイス設定'],
  language: ['Language', 'Sprache', 'Langue', 'Lingua', '言語'],
  simulated: ['Simulated device — changes last only for this run', 'Simuliertes Gerät — Änderungen gelten nur für diesen Lauf', 'Appareil simulé — les modifications ne durent que pour cette exécution', 'Dispositivo simulato — le modifiche valgono solo per questa esecuzione', 'シミュレーション機器 — 変更はこの実行中のみ有効'],
  menu: ['Menu', 'Menü', 'Menu', 'Menu', 'メニュー'],
  trend: ['Trend', 'Trend', 'Tendance', 'Andamento', 'トレンド'],
  status: ['Status', 'Status', 'État', 'Stato', 'ステータス'],
  datasets: ['Data sets', 'Datensätze', 'Jeux de données', 'Set di dati', 'データセット'],
  identity: ['Identity', 'Identität', 'Identité', 'Identità', '識別情報'],
  statusOk: ['OK', 'OK', 'OK', 'OK', '正常'],
  statusWarning: ['Warning', 'Warnung', 'Avertissement', 'Avviso', '警告'],
  statusMalfunction: ['Malfunction', 'Störung', 'Défaillance', 'Guasto', '故障'],
  statusUnknown: ['Status not read yet', 'Status noch nicht gelesen', 'État pas encore lu', 'Stato non ancora letto', 'ステータス未読'],
  statusCached: ['as read at {0} (device busy)', 'Stand {0} (Gerät belegt)', 'lu à {0} (appareil occupé)', 'letto alle {0} (dispositivo occupato)', '{0} に読込み (機器使用中)'],
  noBits: ['No status bit set', 'Kein Statusbit gesetzt', "Aucun bit d'état actif", 'Nessun bit di stato attivo', 'ステータスビットなし'],
  deviceStatus: ['Device status {0}', 'Gerätestatus {0}', "État de l'appareil {0}", 'Stato dispositivo {0}', 'デバイスステータス {0}'],
  refresh: ['Refresh', 'Aktualisieren', 'Actualiser', 'Aggiorna', '更新'],
  readOnly: ['read-only', 'schreibgeschützt', 'lecture seule', 'sola lettura', '読取専用'],
  helpFor: ['Help: {0}', 'Hilfe: {0}', 'Aide : {0}', 'Aiuto: {0}', 'ヘルプ: {0}'],
  save: ['Save', 'Speichern', 'Enregistrer', 'Salva', '保存'],
  cancel: ['Cancel', 'Abbrechen', 'Annuler', 'Annulla', 'キャンセル'],
  ok: ['OK', 'OK', 'OK', 'OK', 'OK'],
  abort: ['Abort', 'Methode abbrechen', 'Interrompre', 'Interrompi', '中止'],
  run: ['Run', 'Starten', 'Lancer', 'Avvia', '実行'],
  runMethod: ['Run {0}', '{0} starten', 'Lancer {0}', 'Avvia {0}', '{0} を実行'],
  close: ['Close', 'Schließen', 'Fermer', 'Chiudi', '閉じる'],
  range: ['Range: {0}', 'Bereich: {0}', 'Plage : {0}', 'Intervallo: {0}', '範囲: {0}'],
  rangeTo: ['{0} to {1}', '{0} bis {1}', '{0} à {1}', 'da {0} a {1}', '{0} ～ {1}'],
  outOfRange: ['Outside the range {0}', 'Außerhalb des Bereichs {0}', 'Hors de la plage {0}', "Fuori dall'intervallo {0}", '範囲 {0} の外です'],
  notNumber: ['Enter a number', 'Bitte eine Zahl eingeben', 'Entrez un nombre', 'Inserire un numero', '数値を入力してください'],
  notInteger: ['Enter a whole number', 'Bitte eine ganze Zahl eingeben', 'Entrez un nombre entier', 'Inserire un numero intero', '整数を入力してください'],
  notDate: ['Enter a date', 'Bitte ein Datum eingeben', 'Entrez une date', 'Inserire una data', '日付を入力してください'],
  tooLong: ['At most {0} characters', 'Höchstens {0} Zeichen', '{0} caractères au plus', 'Al massimo {0} caratteri', '最大 {0} 文字'],
  maxChars: ['up to {0} characters', 'bis {0} Zeichen', "jusqu'à {0} caractères", 'fino a {0} caratteri', '{0} 文字まで'],
  loading: ['Loading…', 'Wird geladen…', 'Chargement…', 'Caricamento…', '読込み中…'],
  busy: ['Device busy: {0}', 'Gerät belegt: {0}', 'Appareil occupé : {0}', 'Dispositivo occupato: {0}', '機器使用中: {0}'],
  methodRunningOther: ['Method {0} is running in another page', 'Methode {0} läuft in einer anderen Seite', 'La méthode {0} tourne dans une autre page', "Il metodo {0} è in esecuzione in un'altra pagina", '別のページでメソッド {0} を実行中'],
  methodEnded: ['Method ended', 'Methode beendet', 'Méthode terminée', 'Metodo terminato', 'メソッド終了'],
  methodAborted: ['Method aborted', 'Methode abgebrochen', 'Méthode interrompue', 'Metodo interrotto', 'メソッド中止'],
  methodFailed: ['Method failed: {0}', 'Methode fehlgeschlagen: {0}', 'La méthode a échoué : {0}', 'Metodo non riuscito: {0}', 'メソッド失敗: {0}'],
  abortMethods: ['Abort methods run: {0}', 'Ausgeführte Abbruchmethoden: {0}', "Méthodes d'interruption exécutées : {0}", 'Metodi di interruzione eseguiti: {0}', '実行された中止メソッド: {0}'],
  waitSeconds: ['Waiting {0} s', 'Warte {0} s', 'Attente {0} s', 'Attesa {0} s', '待機中 {0} 秒'],
  log: ['Log', 'Protokoll', 'Journal', 'Registro', 'ログ'],
  pause: ['Pause', 'Anhalten', 'Pause', 'Pausa', '一時停止'],
  resume: ['Resume', 'Fortsetzen', 'Reprendre', 'Riprendi', '再開'],
  exportCsv: ['Export CSV', 'CSV exportieren', 'Exporter en CSV', 'Esporta CSV', 'CSV 出力'],
  noTrend: ['The device names no trend variables', 'Das Gerät nennt keine Trendvariablen', "L'appareil ne nomme aucune variable de tendance", 'Il dispositivo non indica variabili di andamento', 'トレンド変数がありません'],
  uploadFromDevice: ['Upload from device', 'Vom Gerät laden', "Charger depuis l'appareil", 'Carica dal dispositivo', '機器からアップロード'],
  chooseFile: ['Data set file', 'Datensatzdatei', 'Fichier de jeu de données', 'File del set di dati', 'データセットファイル'],
  compare: ['Compare with device', 'Mit Gerät vergleichen', "Comparer avec l'appareil", 'Confronta con il dispositivo', '機器と比較'],
  show: ['Show', 'Anzeigen', 'Afficher', 'Mostra', '表示'],
  downloadToDevice: ['Download to device', 'Zum Gerät schreiben', "Écrire dans l'appareil", 'Scarica nel dispositivo', '機器へダウンロード'],
  reportDevice: ['Report of the device', 'Bericht des Geräts', "Rapport de l'appareil", 'Rapporto del dispositivo', '機器のレポート'],
  reportFile: ['Report of the file', 'Bericht der Datei', 'Rapport du fichier', 'Rapporto del file', 'ファイルのレポート'],
  noFile: ['Choose a data set file first', 'Zuerst eine Datensatzdatei wählen', "Choisissez d'abord un fichier", 'Scegliere prima un file', '先にファイルを選択してください'],
  confirmDownload: ['Write {0} values to the device', '{0} Werte zum Gerät schreiben', "Écrire {0} valeurs dans l'appareil", 'Scrivi {0} valori nel dispositivo', '{0} 個の値を機器へ書込み'],
  downloadCheck: ['{0} values of {1} will be written to {2}', '{0} Werte aus {1} werden nach {2} geschrieben', '{0} valeurs de {1} seront écrites dans {2}', '{0} valori di {1} saranno scritti in {2}', '{1} の {0} 個の値を {2} へ書込みます'],
  downloadRefused: ['This file cannot be downloaded', 'Diese Datei kann nicht geschrieben werden', 'Ce fichier ne peut pas être écrit', 'Questo file non può essere scaricato', 'このファイルはダウンロードできません'],
  problems: ['Problems', 'Probleme', 'Problèmes', 'Problemi', '問題'],
  downloadComplete: ['Download complete: {0} written', 'Schreiben abgeschlossen: {0} geschrieben', 'Écriture terminée : {0} écrites', 'Scaricamento completato: {0} scritti', 'ダウンロード完了: {0} 件書込み'],
  downloadStopped: ['Download stopped: {0} written, {1} not written', 'Schreiben gestoppt: {0} geschrieben, {1} nicht geschrieben', 'Écriture arrêtée : {0} écrites, {1} non écrites', 'Scaricamento interrotto: {0} scritti, {1} non scritti', 'ダウンロード停止: {0} 件書込み, {1} 件未書込み'],
  noDifferences: ['No differences', 'Keine Unterschiede', 'Aucune différence', 'Nessuna differenza', '差異なし'],
  nDiffer: ['{0} items differ', '{0} Einträge unterscheiden sich', '{0} éléments diffèrent', '{0} elementi differiscono', '{0} 項目が異なります'],
  item: ['Item', 'Eintrag', 'Élément', 'Elemento', '項目'],
  device: ['Device', 'Gerät', 'Appareil', 'Dispositivo', '機器'],
  file: ['File', 'Datei', 'Fichier', 'File', 'ファイル'],
  notHeld: ['(not held)', '(nicht vorhanden)', '(absent)', '(assente)', '(なし)'],
  notInDataset: ['(not in the data set)', '(nicht im Datensatz)', '(absent du jeu de données)', '(non nel set di dati)', '(データセットにありません)'],
  onDeviceOnly: ['on the device only', 'nur am Gerät', "sur l'appareil seulement", 'solo sul dispositivo', '機器上のみ'],
  showingFile: ['Data set {0} (offline)', 'Datensatz {0} (offline)', 'Jeu de données {0} (hors ligne)', 'Set di dati {0} (offline)', 'データセット {0} (オフライン)'],
  backToDevice: ['Back to the device', 'Zurück zum Gerät', "Retour à l'appareil", 'Torna al dispositivo', '機器に戻る'],
  connectionLost: ['Connection to ddhost lost — reconnecting…', 'Verbindung zu ddhost verloren — neuer Versuch…', 'Connexion à ddhost perdue — reconnexion…', 'Connessione a ddhost persa — riconnessione…', 'ddhost との接続が切れました — 再接続中…'],
  none: ['(none)', '(keiner)', '(aucun)', '(nessuno)', '(なし)'],
};

let current = 0;

export function setTextLanguage(code) {
  const index = LANGUAGES.findIndex((l) => l.code === code);
  current = index < 0 ? 0 : index;
  document.documentElement.lang = LANGUAGES[current].html;
}

// The page's text `key` in the current language, {0}... replaced by `args`.
export function t(key, ...args) {
  const row = TEXTS[key];
  if (!row) return key;
  const text = row[current] || row[0];
  return text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)] ?? ''));
}

// Fills every element marked data-i18n="KEY" (its text) or data-i18n-label="KEY" (aria-label).
export function applyTexts(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-label]')) el.setAttribute('aria-label', t(el.dataset.i18nLabel));
  document.title = `ddhost — ${t('title')}`;
}

// The counts of texts per key match the languages (a row missing a language shows English).
export function missingTexts() {
  return Object.entries(TEXTS).filter(([, row]) => row.length !== LANGUAGES.length).map(([key]) => key);
}
