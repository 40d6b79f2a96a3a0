object Form1: TForm1
  Left = 364
  Top = 183
  BorderIcons = [biSystemMenu]
  Caption = 'Form1'
  ClientHeight = 280
  ClientWidth = 332
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  OldCreateOrder = False
  Position = poMainFormCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Button1: TButton
    Left = 9
    Top = 3
    Width = 75
    Height = 25
    Caption = 'YES'
    TabOrder = 0
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 86
    Top = 3
    Width = 75
    Height = 25
    Caption = 'NO'
    TabOrder = 1
    OnClick = Button2Click
  end
end
