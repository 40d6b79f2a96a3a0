object MainTestForm: TMainTestForm
  Caption = 'Main'
  ClientHeight = 100
  ClientWidth = 200
  Position = poMainFormCenter
  OnCreate = FormCreate
  object Button1: TButton
    Caption = 'OK'
    OnClick = Button1Click
  end
end
