// The page's own texts in the languages the module speaks. The device's texts (labels, help,
// enumerations, status bits) come from the server in the language asked with ?lang=.

export const LANGUAGES = [
  { code: 'en', name: 'English', html: 'en' },
  { code: 'de', name: 'Deutsch', html: 'de' },
  { code: 'fr', name: 'Français', html: 'fr' },
  { code: 'it', name: 'Italiano', html: 'it' },
  { code: 'kt', name: 'Nihongo', html: 'ja-Latn' },
];

// Each key once, its text per language; {0}, {1} are filled in by t().
const TEXTS = {
  title: ['Device configuration', 'Gerätekonfiguration', "Configuration de l'appareil", 'Configurazione del dispositivo', 'kiki settei'],
  language: ['Language', 'Sprache', 'Langue', 'Lingua', 'gengo'],
  simulated: ['Simulated device — changes last only for this run', 'Simuliertes Gerät — Änderungen gelten nur für diesen Lauf', 'Appareil simulé — les modifications ne durent que pour cette exécution', 'Dispositivo simulato — le modifiche valgono solo per questa esecuzione', 'simyureesyon kiki — henkou wa kono zikkou no aida dake yuukou'],
  menu: ['Menu', 'Menü', 'Menu', 'Menu', 'menyuu'],
  trend: ['Trend', 'Trend', 'Tendance', 'Andamento', 'torendo'],
  status: ['Status', 'Status', 'État', 'Stato', 'sutetasu'],
  datasets: ['Data sets', 'Datensätze', 'Jeux de données', 'Set di dati', 'deeta setto'],
  identity: ['Identity', 'Identität', 'Identité', 'Identità', 'sikibetu'],
  statusOk: ['OK', 'OK', 'OK', 'OK', 'seizyou'],
  statusWarning: ['Warning', 'Warnung', 'Avertissement', 'Avviso', 'keikoku'],
  statusMalfunction: ['Malfunction', 'Störung', 'Défaillance', 'Guasto', 'kosyou'],
  statusUnknown: ['Status not read yet', 'Status noch nicht gelesen', 'État pas encore lu', 'Stato non ancora letto', 'sutetasu mi yomikomi'],
  statusCached: ['as read at {0} (device busy)', 'Stand {0} (Gerät belegt)', 'lu à {0} (appareil occupé)', 'letto alle {0} (dispositivo occupato)', '{0} ni yomikomi (kiki siyou tyuu)'],
  noBits: ['No status bit set', 'Kein Statusbit gesetzt', "Aucun bit d'état actif", 'Nessun bit di stato attivo', 'sutetasu bitto nasi'],
  deviceStatus: ['Device status {0}', 'Gerätestatus {0}', "État de l'appareil {0}", 'Stato dispositivo {0}', 'kiki sutetasu {0}'],
  refresh: ['Refresh', 'Aktualisieren', 'Actualiser', 'Aggiorna', 'kousin'],
  readOnly: ['read-only', 'schreibgeschützt', 'lecture seule', 'sola lettura', 'yomitori senyou'],
  helpFor: ['Help: {0}', 'Hilfe: {0}', 'Aide : {0}', 'Aiuto: {0}', 'herupu: {0}'],
  save: ['Save', 'Speichern', 'Enregistrer', 'Salva', 'hozon'],
  cancel: ['Cancel', 'Abbrechen', 'Annuler', 'Annulla', 'kyanseru'],
  ok: ['OK', 'OK', 'OK', 'OK', 'OK'],
  abort: ['Abort', 'Methode abbrechen', 'Interrompre', 'Interrompi', 'tyuusi'],
  run: ['Run', 'Starten', 'Lancer', 'Avvia', 'zikkou'],
  runMethod: ['Run {0}', '{0} starten', 'Lancer {0}', 'Avvia {0}', '{0} o zikkou'],
  close: ['Close', 'Schließen', 'Fermer', 'Chiudi', 'tozieru'],
  range: ['Range: {0}', 'Bereich: {0}', 'Plage : {0}', 'Intervallo: {0}', 'hani: {0}'],
  rangeTo: ['{0} to {1}', '{0} bis {1}', '{0} à {1}', 'da {0} a {1}', '{0} - {1}'],
  outOfRange: ['Outside the range {0}', 'Außerhalb des Bereichs {0}', 'Hors de la plage {0}', "Fuori dall'intervallo {0}", 'hani {0} no soto desu'],
  notNumber: ['Enter a number', 'Bitte eine Zahl eingeben', 'Entrez un nombre', 'Inserire un numero', 'suuti o nyuuryoku site kudasai'],
  notInteger: ['Enter a whole number', 'Bitte eine ganze Zahl eingeben', 'Entrez un nombre entier', 'Inserire un numero intero', 'seisuu o nyuuryoku site kudasai'],
  notDate: ['Enter a date', 'Bitte ein Datum eingeben', 'Entrez une date', 'Inserire una data', 'hiduke o nyuuryoku site kudasai'],
  tooLong: ['At most {0} characters', 'Höchstens {0} Zeichen', '{0} caractères au plus', 'Al massimo {0} caratteri', 'saidai {0} mozi'],
  maxChars: ['up to {0} characters', 'bis {0} Zeichen', "jusqu'à {0} caractères", 'fino a {0} caratteri', '{0} mozi made'],
  loading: ['Loading…', 'Wird geladen…', 'Chargement…', 'Caricamento…', 'yomikomi tyuu…'],
  busy: ['Device busy: {0}', 'Gerät belegt: {0}', 'Appareil occupé : {0}', 'Dispositivo occupato: {0}', 'kiki siyou tyuu: {0}'],
  methodRunningOther: ['Method {0} is running in another page', 'Methode {0} läuft in einer anderen Seite', 'La méthode {0} tourne dans une autre page', "Il metodo {0} è in esecuzione in un'altra pagina", 'betu no peezi de mesoddo {0} o zikkou tyuu'],
  methodEnded: ['Method ended', 'Methode beendet', 'Méthode terminée', 'Metodo terminato', 'mesoddo syuuryou'],
  methodAborted: ['Method aborted', 'Methode abgebrochen', 'Méthode interrompue', 'Metodo interrotto', 'mesoddo tyuusi'],
  methodFailed: ['Method failed: {0}', 'Methode fehlgeschlagen: {0}', 'La méthode a échoué : {0}', 'Metodo non riuscito: {0}', 'mesoddo sippai: {0}'],
  abortMethods: ['Abort methods run: {0}', 'Ausgeführte Abbruchmethoden: {0}', "Méthodes d'interruption exécutées : {0}", 'Metodi di interruzione eseguiti: {0}', 'zikkou sita tyuusi mesoddo: {0}'],
  waitSeconds: ['Waiting {0} s', 'Warte {0} s', 'Attente {0} s', 'Attesa {0} s', 'taiki tyuu {0} byou'],
  log: ['Log', 'Protokoll', 'Journal', 'Registro', 'rogu'],
  pause: ['Pause', 'Anhalten', 'Pause', 'Pausa', 'itizi teisi'],
  resume: ['Resume', 'Fortsetzen', 'Reprendre', 'Riprendi', 'saikai'],
  exportCsv: ['Export CSV', 'CSV exportieren', 'Exporter en CSV', 'Esporta CSV', 'CSV syuturyoku'],
  noTrend: ['The device names no trend variables', 'Das Gerät nennt keine Trendvariablen', "L'appareil ne nomme aucune variable de tendance", 'Il dispositivo non indica variabili di andamento', 'torendo hensuu ga arimasen'],
  uploadFromDevice: ['Upload from device', 'Vom Gerät laden', "Charger depuis l'appareil", 'Carica dal dispositivo', 'kiki kara appuroodo'],
  chooseFile: ['Data set file', 'Datensatzdatei', 'Fichier de jeu de données', 'File del set di dati', 'deeta setto fairu'],
  compare: ['Compare with device', 'Mit Gerät vergleichen', "Comparer avec l'appareil", 'Confronta con il dispositivo', 'kiki to hikaku'],
  show: ['Show', 'Anzeigen', 'Afficher', 'Mostra', 'hyouzi'],
  downloadToDevice: ['Download to device', 'Zum Gerät schreiben', "Écrire dans l'appareil", 'Scarica nel dispositivo', 'kiki e daunroodo'],
  reportDevice: ['Report of the device', 'Bericht des Geräts', "Rapport de l'appareil", 'Rapporto del dispositivo', 'kiki no repooto'],
  reportFile: ['Report of the file', 'Bericht der Datei', 'Rapport du fichier', 'Rapporto del file', 'fairu no repooto'],
  noFile: ['Choose a data set file first', 'Zuerst eine Datensatzdatei wählen', "Choisissez d'abord un fichier", 'Scegliere prima un file', 'saki ni fairu o sentaku site kudasai'],
  confirmDownload: ['Write {0} values to the device', '{0} Werte zum Gerät schreiben', "Écrire {0} valeurs dans l'appareil", 'Scrivi {0} valori nel dispositivo', '{0} ko no ati o kiki e kakikomu'],
  downloadCheck: ['{0} values of {1} will be written to {2}', '{0} Werte aus {1} werden nach {2} geschrieben', '{0} valeurs de {1} seront écrites dans {2}', '{0} valori di {1} saranno scritti in {2}', '{1} no {0} ko no ati o {2} e kakikomimasu'],
  downloadRefused: ['This file cannot be downloaded', 'Diese Datei kann nicht geschrieben werden', 'Ce fichier ne peut pas être écrit', 'Questo file non può essere scaricato', 'kono fairu wa daunroodo dekimasen'],
  problems: ['Problems', 'Probleme', 'Problèmes', 'Problemi', 'mondai'],
  downloadComplete: ['Download complete: {0} written', 'Schreiben abgeschlossen: {0} geschrieben', 'Écriture terminée : {0} écrites', 'Scaricamento completato: {0} scritti', 'daunroodo kanryou: {0} ken kakikomi'],
  downloadStopped: ['Download stopped: {0} written, {1} not written', 'Schreiben gestoppt: {0} geschrieben, {1} nicht geschrieben', 'Écriture arrêtée : {0} écrites, {1} non écrites', 'Scaricamento interrotto: {0} scritti, {1} non scritti', 'daunroodo teisi: {0} ken kakikomi, {1} ken mi kakikomi'],
  noDifferences: ['No differences', 'Keine Unterschiede', 'Aucune différence', 'Nessuna differenza', 'sai nasi'],
  nDiffer: ['{0} items differ', '{0} Einträge unterscheiden sich', '{0} éléments diffèrent', '{0} elementi differiscono', '{0} koumoku ga kotonarimasu'],
  item: ['Item', 'Eintrag', 'Élément', 'Elemento', 'koumoku'],
  device: ['Device', 'Gerät', 'Appareil', 'Dispositivo', 'kiki'],
  file: ['File', 'Datei', 'Fichier', 'File', 'fairu'],
  notHeld: ['(not held)', '(nicht vorhanden)', '(absent)', '(assente)', '(nasi)'],
  notInDataset: ['(not in the data set)', '(nicht im Datensatz)', '(absent du jeu de données)', '(non nel set di dati)', '(deeta setto ni arimasen)'],
  onDeviceOnly: ['on the device only', 'nur am Gerät', "sur l'appareil seulement", 'solo sul dispositivo', 'kiki zyou nomi'],
  showingFile: ['Data set {0} (offline)', 'Datensatz {0} (offline)', 'Jeu de données {0} (hors ligne)', 'Set di dati {0} (offline)', 'deeta setto {0} (ofurain)'],
  backToDevice: ['Back to the device', 'Zurück zum Gerät', "Retour à l'appareil", 'Torna al dispositivo', 'kiki ni modoru'],
  connectionLost: ['Connection to ddhost lost — reconnecting…', 'Verbindung zu ddhost verloren — neuer Versuch…', 'Connexion à ddhost perdue — reconnexion…', 'Connessione a ddhost persa — riconnessione…', 'ddhost to no setuzoku ga kiremasita — sai setuzoku tyuu…'],
  fileTag: ['Tag', 'Messstelle', 'Repère', 'Tag', 'tagu'],
  fileDeviceId: ['Device id', 'Geräte-ID', "ID de l'appareil", 'ID dispositivo', 'kiki ID'],
  fileTaken: ['Taken at', 'Aufgenommen am', 'Relevé le', 'Rilevato il', 'syutoku niti zi'],
  fileFrom: ['Taken from', 'Aufgenommen von', 'Relevé sur', 'Rilevato da', 'syutoku moto'],
  fileModule: ['Module', 'Modul', 'Module', 'Modulo', 'mozyuuru'],
  none: ['(none)', '(keiner)', '(aucun)', '(nessuno)', '(nasi)'],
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
