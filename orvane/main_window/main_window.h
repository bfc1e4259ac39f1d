#pragma once
// Orvane's main window: class TForm1 of module Unit1 (instance Form1); its
// stored layout is ui/Unit1.ui. One class, implemented across the files of
// this folder by concern:
//   main_window.cpp       construction (stored layout applied), connectEvents,
//                         FormCreate, FormActivate, FormClose, FormDestroy
//   stored_layout.*       what the .ui file cannot hold: hidden tabs, splitter
//                         sizes, column widths, XMODEM1's stored settings
//   program_state.*       the program-wide state (UserLevel, ConfigRoot, ...)
//   connections.cpp       the port button and its choices, the TCP maintenance connection
//   client_socket.*       TClientSocket, the TCP client of that connection
//   device_link.cpp       frames, send and receive, reply waits and checkers
//   device_commands.cpp   the DTU commands and their handlers
//   transparent_page.cpp  the transparent-transmission page and the receive poll
//   line_get.h            TLineGet, the receive poll's holder
//   key_filtered_memo.*   TKeyFilteredMemo: Memo3, whose pasted text passes its key filter
//   definition_files.cpp  loading and saving definition files, lastfile.log, Timer3Timer
//   parameter_list.cpp    the parameter rows of ListView1/ListView2, their drawing, Timer2Timer
//   param_editors.cpp     in-place editing of a row (GEdit, GComboBox, the key filters)
//   param_reading.cpp     reading parameters (btRead, Button16, N2)
//   param_writing.cpp     writing parameters (btWrite, N4, the tab show handlers)
//   access_levels.cpp     the service entry (MaskEdit3) and UserLevel
//   socket_panels.cpp     the hidden device-socket and test panels, the
//                         command window's hidden openers
// Widget-free logic lives in ../core (hex text, frames and reply checks, result
// codes and texts, the transparent test's lines, the script engine, settings,
// the lenient JSON reader, definition files and their safe writing, the
// parameter rows, editing rules, records and set commands, access codes, the
// file send's blocks, the hidden panels' bytes); the port group's texts in
// qtsupport's port_texts.h. The command window is ../iocfg (TForm2), the file
// send window ../filetest (TfrmFileTest), the access-code command ../access_code.

#include "core/definition_file.h"
#include "core/param_rows.h"
#include "core/result_texts.h"
#include "main_window/client_socket.h"

#include "XComDrv.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QModelIndex;
class QPlainTextEdit;
class QStyleOptionViewItem;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace orvane {

namespace Ui {
class TForm1;
}
class TPlacementWatch;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Non-visual components of the stored layout.
    QTimer Timer1; // receive poll
    QTimer Timer2; // editor placement
    QTimer Timer3; // reload of the last definition file
    TXComm XMODEM1;
    TClientSocket ClientSocket1;
    // The DTU's TCP maintenance port; tests point it at a simulator's port.
    quint16 MaintenancePort = 8888;

    // Window events.
    void FormCreate(QObject* Sender);
    void FormActivate(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormDestroy(QObject* Sender);

    // Port group and TCP maintenance connection.
    void Button3Click(QObject* Sender);
    void ComboBox1Change(QObject* Sender);
    void ComboBox6Change(QObject* Sender);
    void ComboBox6KeyPress(QObject* Sender, QChar& Key);
    void CheckBox1Click(QObject* Sender);
    void Button15Click(QObject* Sender);
    void Button18Click(QObject* Sender);
    void ClientSocket1Connecting(QObject* Sender);
    void ClientSocket1Connect(QObject* Sender);
    void ClientSocket1Disconnect(QObject* Sender);
    void ClientSocket1Error(QObject* Sender);

    // Device link.
    QByteArray BuildFrame(quint16 command, const QByteArray& data);
    // The same frame; the frame log shows the count data bytes from hiddenFrom
    // as "**" (a secret that the frame carries).
    QByteArray BuildFrame(quint16 command, const QByteArray& data, qsizetype hiddenFrom,
                          qsizetype hiddenCount);
    // True when the channel took every byte (none to take counts as taken);
    // false without an open channel or on a short or failed write.
    bool SendData(const QByteArray& bytes);
    bool ReceiveData(QByteArray& bytes);
    QByteArray ReceiveReply(int timeoutMs);
    int WaitAck();
    int WaitAckShort();
    int ReadStatusReply();
    int ReadSignalReply();
    QByteArray ReadDataReply();
    // SendData's result.
    bool SendRawLogged(const QByteArray& bytes);
    // The channel check of the handlers: false (after the message) when no channel is open.
    bool checkChannel();
    // Whether the TCP connection is active or the serial port open.
    bool ChannelOpen() const;

    // Device commands.
    void SelectChannel(int channel);
    int ResetDevice();
    int RestoreDefaults();
    QByteArray GetDtuVersion();
    int GetSignalQuality();
    QByteArray GetDeviceClock();
    int SetDeviceClock();
    int GetDtuStatus();
    int SetDtuStatus(quint8 state);
    int SendEnterWorkMode(quint8 mode);
    int SwitchWorkMode(quint8 mode);
    int SocketCreate(quint8 protocol, int localPort, int remotePort, const QByteArray& address);
    int SocketConnect(int socket);
    int SocketDisconnect(int socket);
    int SocketClose(int socket);
    int SocketSend(int socket, const QByteArray& data);
    QByteArray SocketReceive(int socket);
    void N1Click(QObject* Sender);
    void N6Click(QObject* Sender);
    void N3Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button10Click(QObject* Sender);
    void Button14Click(QObject* Sender);
    void Button19Click(QObject* Sender);
    void Button20Click(QObject* Sender);

    // Transparent-transmission test and the receive poll.
    void Button8Click(QObject* Sender);
    void Memo3KeyPress(QObject* Sender, QChar& Key);
    void ComboBox2KeyPress(QObject* Sender, QChar& Key);
    void CheckBox2Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);

    // Reading parameters.
    void btReadClick(QObject* Sender);
    void Button16Click(QObject* Sender);
    void N2Click(QObject* Sender);
    // Sends the read request for the numbers and gives the reply (empty when nothing came).
    QByteArray RequestParams(const QByteArray& numbers);
    void ReadParamList(const QByteArray& numbers);
    // Shows each record of the bytes in its row of the current list.
    void ParseParamRecords(const QByteArray& records);
    void ShowParamValue(quint16 number, const QByteArray& value);

    // Writing parameters.
    void btWriteClick(QObject* Sender);
    void N4Click(QObject* Sender);
    void TabSheet1Show(QObject* Sender);
    void TabSheet2Show(QObject* Sender);
    void TabSheet4Show(QObject* Sender);
    void TabSheet5Show(QObject* Sender);
    void WriteSelectedParam();
    int SetParamByNumber(const QString& caption);
    int SetParamGeneric(quint16 command, const QByteArray& data);

    // Hidden device-socket and test panels (socket_panels.cpp).
    void suiButton3Click(QObject* Sender);
    void suiButton4Click(QObject* Sender);
    void suiButton7Click(QObject* Sender);
    void suiButton8Click(QObject* Sender);
    void Button11Click(QObject* Sender);
    void Button13Click(QObject* Sender);
    void Memo5KeyPress(QObject* Sender, QChar& Key);
    void CheckBox3Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Edit3KeyPress(QObject* Sender, QChar& Key);
    void Button2Click(QObject* Sender);
    void Edit4KeyPress(QObject* Sender, QChar& Key);
    void CheckBox4Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void CheckBox5Click(QObject* Sender);
    void Memo9KeyPress(QObject* Sender, QChar& Key);
    void Edit6KeyPress(QObject* Sender, QChar& Key);
    void Edit5KeyPress(QObject* Sender, QChar& Key);
    // The timed-query settings block that "设置" composed last (254 bytes);
    // no command carries it to the DTU.
    QByteArray TimedQueryBlock;
    // The command window's hidden openers.
    void BitBtn1Click(QObject* Sender);
    void N7Click(QObject* Sender);
    // Appends a line to the main log Memo1 (the command window logs its exchanges there).
    void AppendMainLog(const QString& line);
    // Logs a block the file send window sent in the transparent page's log Memo2,
    // as text or hex as that page's CheckBox2 says.
    void AppendTransparentSendLine(const QByteArray& block);

    // Service access levels: Ctrl+A in the log, the access-code box.
    void Memo1KeyPress(QObject* Sender, QChar& Key);
    void MaskEdit3KeyPress(QObject* Sender, QChar& Key);

    // Shows the file send test window (the button is hidden in the stored layout).
    void suiButton15Click(QObject* Sender);

    // Definition files. LoadConfigFile and LoadExParamFile raise AppError
    // when a file cannot be read or does not parse.
    void LoadConfigFile(const QString& path);
    void LoadExParamFile(const QString& path);
    // Writes ConfigRoot back to the file named by `filename`; failures are ignored.
    void SaveConfigFile();
    void N5Click(QObject* Sender);
    void Timer3Timer(QObject* Sender);
    void ba1Click(QObject* Sender);
    // The tree of the extended file; nothing reads it after its load.
    std::optional<DefinitionFile> ExParamRoot;

    // Parameter lists: read request data of each list, two bytes per parameter row.
    QByteArray MainReadList;
    QByteArray ExReadList;
    void AddScriptParamRow(const QString& CMDID, const QString& PNAME, const QString& PVALUE,
                           const QString& PNOTE, const QString& ONLIST, const QString& ONGET,
                           const QString& ONSET);
    void AddExScriptParamRow(const QString& CMDID, const QString& PNAME, const QString& PVALUE,
                             const QString& PNOTE, const QString& ONLIST, const QString& ONGET,
                             const QString& ONSET);
    // Marks a row as changed, as a change in the current list.
    void MarkParamChanged(const QString& caption);
    void MarkParamChanged(const QString& caption, ParamList from);
    // Whether the caption is in ChangedParams from a change made in that list:
    // a write sends only the rows changed in the list it writes.
    bool ParamChangedIn(const QString& caption, ParamList list) const;
    // Which list is current, and its control (none: nullptr).
    ParamList CurrentList() const;
    QTreeWidget* ParamListView(ParamList list) const;
    // The selected row of a list, or nullptr.
    static QTreeWidgetItem* SelectedRow(const QTreeWidget* list);
    // Item drawing: font and colours of a heading row or a changed row.
    void ListView1AdvancedCustomDrawItem(QTreeWidget* Sender, const QModelIndex& Item,
                                         QStyleOptionViewItem& Option);
    void ListView2AdvancedCustomDrawItem(QTreeWidget* Sender, const QModelIndex& Item,
                                         QStyleOptionViewItem& Option);
    void Timer2Timer(QObject* Sender);

    // In-place editing.
    void BeginParamEdit(int index);
    void ShowParamEdit(int maxLength, const QString& acceptedChars);
    void ListView1Click(QObject* Sender);
    void ListView2Click(QObject* Sender);
    void ListView1Change(QObject* Sender);
    void ListView2Change(QObject* Sender);
    void ListView1DblClick(QObject* Sender);
    void ListView2DblClick(QObject* Sender);
    void GEditKeyPress(QObject* Sender, QChar& Key);
    void GEditKeyUp(QObject* Sender);
    void GEditChange(QObject* Sender);
    void GComboBoxChange(QObject* Sender);
    void GComboBoxKeyDown(QObject* Sender, int& Key);
    void GComboBoxKeyPress(QObject* Sender, QChar& Key);
    void ComboBox1KeyPress(QObject* Sender, QChar& Key);
    void ComboBox3KeyPress(QObject* Sender, QChar& Key);
    // Characters GEdit accepts for the row being edited; empty: any.
    QString AllowedChars;
    bool SkipNextEditChange = false;

signals:
    // The channel reported received bytes: a reply wait may stop sleeping.
    void ChannelDataArrived();
    // The window was closed: the program ends, whatever other windows are shown.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TLineGet;

    void applyStoredLayout();
    // Places the window centred on its screen.
    void centreOnScreen();
    // Sizes the window so that its frame has the stored outer size.
    void fitOuterSize();
    bool outerSizeFitted_ = false;
    // The parameter lists' drawing, editors and handlers.
    void setupParamLists();
    // Before the window's parts go: the lists stop calling into it.
    void detachParamLists();
    void connectParamEvents();
    void addParamRow(QTreeWidget* list, QByteArray& readList, const QString& CMDID,
                     const QString& PNAME, const QString& PVALUE, const QString& PNOTE,
                     const QString& ONLIST, const QString& ONGET, const QString& ONSET);
    void drawParamRow(const QModelIndex& item, QStyleOptionViewItem& option) const;
    // Where the editors cover the value column of a row: left, top and width
    // in the list's viewport (the height is each editor's own).
    QRect valueCellBounds(const QTreeWidget* list, QTreeWidgetItem* row) const;
    QRect valueCellBounds(const QTreeWidget* list, int top) const;
    void placeEditor(QWidget* editor, QTreeWidget* list, const QRect& cell);
    // What the placement timer found in each list, and when to look again.
    TPlacementWatch* PlacementWatch[2] = {};
    void listChanged(QTreeWidget* list);
    // Steps shared by the edit box's key release and change: mark the row,
    // encode the text when it differs from what was last shown or encoded.
    void applyEditText();
    // Sets GEdit's text without its maximum length cutting it.
    void setEditText(const QString& text);
    // True (nothing done) while a request waits for its reply.
    bool requestRunning() const;
    // GEdit's limit as Qt takes it, and the text last shown or encoded.
    int EditMaxLength = 199;
    QString EditEncodedText;
    // The text last refused by the row's encoding, told in the log once.
    std::optional<QString> EditRefusedText;
    // Picture 0 of ImageList1, shown in every row.
    QIcon RowPicture;
    // Where each changed caption came from.
    ParamChangeOrigins ChangedParamOrigins;
    // Every change of ChangedParams goes through here, so that the lists show it.
    void editChangedParams(
        const std::function<void(QStringList& changed, ParamChangeOrigins& origins)>& edit);
    // Sleeps up to ms in a local event loop (the window stays live), ending
    // early when the channel reports received bytes.
    void waitForChannel(int ms);
    void connectEvents();
    void connectHiddenPanelEvents();
    // Sets while the device-data panel's send loop runs.
    bool DeviceDataSending = false;
    // Whether the page's tab is shown in the page control.
    bool tabShown(QWidget* page) const;
    void setPortGroupColour(bool open);
    // Asks the script for a command word by its name.
    quint16 scriptCommand(const char* name);
    // Sends the frame of the word and data and returns WaitAck's code.
    int requestAck(quint16 command, const QByteArray& data);
    // Writes the text of a result into the result panel, when the result has one.
    void writeResult(TResultOp op, int code);
    // writeResult, then the panel's text appended to the log.
    void showResult(TResultOp op, int code, QPlainTextEdit* log);
    void setResultPanel(const QString& text);
    QString resultPanel() const;
    // One received value into its row; false when the walk must end.
    bool showParamRow(QTreeWidgetItem* row, QByteArrayView value);
    // The write pass over the current list, without the busy check.
    void writeChangedParams();
    // A page of PageControl1 became the current one: its show handler runs, or,
    // while a request runs, runs once the request has ended.
    void pageShown();
    bool pageShowPending = false;

    std::unique_ptr<Ui::TForm1> ui;
};

// The program ends when the main window closes, also while the command and
// file send windows are shown; the close has set AbortFlag, which ends any
// running wait first.
void EndProgramWithMainWindow(TForm1& form);

} // namespace orvane
