#include "controls/commands.h"
#include "shell/photo_frame.h"

const QList<Command> &commands()
{
    using F = SebomPhotoFrame;
    static const QList<Command> table = {
        {&F::next_image, {{Qt::Key_Right, 0, true}}, Menu::None, {}, false, QStringLiteral("→ : 다음 사진")},
        {&F::prev_image, {{Qt::Key_Left, 0, true}}, Menu::None, {}, false, QStringLiteral("← : 이전 사진")},
        {&F::toggle_pause, {{Qt::Key_Space}}, Menu::None, {}, false, QStringLiteral("Space : 일시정지 / 재생")},
        {&F::toggle_topmost, {{Qt::Key_T}}, Menu::View, QStringLiteral("항상 위 / 해제 (T)"), false,
         QStringLiteral("T : 항상 위 / 해제")},
        {&F::toggle_alpha, {{Qt::Key_A}}, Menu::View, QStringLiteral("반투명 / 해제 (A)"), false,
         QStringLiteral("A : 반투명 / 해제")},
        {&F::toggle_clock, {{Qt::Key_C}}, Menu::View, QStringLiteral("시계 표시 / 숨김 (C)"), false,
         QStringLiteral("C : 시계 표시 / 숨김")},
        {&F::send_back, {{Qt::Key_B}}, Menu::None, {}, false, QStringLiteral("B : 창 뒤로 보내기")},
        {&F::speed_up, {{0, '+'}, {0, '='}}, Menu::None, {}, false, QStringLiteral("+ / - : 사진 전환 속도 조절")},
        {&F::speed_down, {{0, '-'}}, Menu::None, {}, false, {}},
        {&F::toggle_fit_mode, {{Qt::Key_F}}, Menu::View, QStringLiteral("사진 맞춤 / 채움 전환 (F)"), false,
         QStringLiteral("F : 사진 전체 보기 / 프레임 채움 전환")},
        {nullptr, {}, Menu::None, {}, false, QStringLiteral("마우스 드래그 : 창 이동")},
        {&F::toggle_border, {}, Menu::View, QStringLiteral("테두리 제거 / 복원 (더블클릭)"), false,
         QStringLiteral("더블클릭 : 테두리 제거 / 복원")},
        {&F::choose_folder, {}, Menu::File, QStringLiteral("사진 폴더 선택"), false, {}},
        {&F::on_close, {{Qt::Key_Escape, 0, true}}, Menu::File, QStringLiteral("종료"), true, QStringLiteral("Esc : 종료")},
        {&F::show_help, {}, Menu::Help, HELP_TITLE, false, {}},
        {&F::show_about, {}, Menu::Help, ABOUT_TITLE, false, {}},
    };
    return table;
}
